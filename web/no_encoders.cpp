// The page reads FLAC, Vorbis and Opus through libsndfile, but never
// writes them: these take the place of the encoders' entry points that
// libsndfile calls, so that the encoders (with their tables, a third of the
// module) are not linked in. Each one fails as its library does when it
// cannot encode, and libsndfile then refuses to write the file. The live
// module (TAPE_PAGE_LIVE) keeps FLAC's encoder: it writes the recording as
// a FLAC file.
#include <FLAC/stream_encoder.h>
#include <opus/opus_multistream.h>
#include <vorbis/vorbisenc.h>

extern "C" {

int vorbis_encode_init_vbr(vorbis_info *, long, long, float) { return OV_EIMPL; }

OpusMSEncoder *opus_multistream_encoder_create(opus_int32, int, int, int, const unsigned char *, int,
                                               int *error)
{
    if (error) *error = OPUS_UNIMPLEMENTED;
    return nullptr;
}
OpusMSEncoder *opus_multistream_surround_encoder_create(opus_int32, int, int, int *, int *,
                                                        unsigned char *, int, int *error)
{
    if (error) *error = OPUS_UNIMPLEMENTED;
    return nullptr;
}
int opus_multistream_encode_float(OpusMSEncoder *, const float *, int, unsigned char *, opus_int32)
{
    return OPUS_UNIMPLEMENTED;
}
int opus_multistream_encoder_ctl(OpusMSEncoder *, int, ...) { return OPUS_UNIMPLEMENTED; }
void opus_multistream_encoder_destroy(OpusMSEncoder *) {}

#if !TAPE_PAGE_LIVE
const char *const FLAC__StreamEncoderInitStatusString[] = {"FLAC encoding is not built in"};
FLAC__StreamEncoder *FLAC__stream_encoder_new(void) { return nullptr; }
void FLAC__stream_encoder_delete(FLAC__StreamEncoder *) {}
FLAC__bool FLAC__stream_encoder_finish(FLAC__StreamEncoder *) { return false; }
FLAC__StreamEncoderInitStatus FLAC__stream_encoder_init_stream(FLAC__StreamEncoder *,
                                                               FLAC__StreamEncoderWriteCallback,
                                                               FLAC__StreamEncoderSeekCallback,
                                                               FLAC__StreamEncoderTellCallback,
                                                               FLAC__StreamEncoderMetadataCallback,
                                                               void *)
{
    return FLAC__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR;
}
FLAC__bool FLAC__stream_encoder_process_interleaved(FLAC__StreamEncoder *, const FLAC__int32[], uint32_t)
{
    return false;
}
FLAC__bool FLAC__stream_encoder_set_bits_per_sample(FLAC__StreamEncoder *, uint32_t) { return false; }
FLAC__bool FLAC__stream_encoder_set_channels(FLAC__StreamEncoder *, uint32_t) { return false; }
FLAC__bool FLAC__stream_encoder_set_compression_level(FLAC__StreamEncoder *, uint32_t) { return false; }
FLAC__bool FLAC__stream_encoder_set_metadata(FLAC__StreamEncoder *, FLAC__StreamMetadata **, uint32_t)
{
    return false;
}
FLAC__bool FLAC__stream_encoder_set_sample_rate(FLAC__StreamEncoder *, uint32_t) { return false; }
#endif

}  // extern "C"
