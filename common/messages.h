// Every message text of both programs, in one place. Texts that name a file
// take it as the first %s.
#ifndef COMMON_MESSAGES_H
#define COMMON_MESSAGES_H

// The command-line frame.
#define MSG_CANT_OPEN_READ "Error: can't open %s for reading!\n"
// Reported for more than the file itself: output_open also uses it for a folder given as the name
// and when no temporary can be created, so an existing writable file can fail here because its
// folder takes no new files.
#define MSG_CANT_OPEN_WRITE "Error: can't open %s for writing!\n"
// Chosen by file id rather than by spelling, so a link to an input is refused too. The check comes
// before the overwrite rule, so -f does not get past it.
#define MSG_SAME_FILE "Error: %s is the input file itself, not overwritten!\n"
// The second %s is the name kept in output_run::written; the two names can differ when links lead
// to one file.
#define MSG_SAME_OUTPUT "Error: %s is the same file as %s, written before in this run, not overwritten!\n"
// There is no newline at the end because the answer is typed on the same line; ask() adds one when
// no terminal echoes the answer or none comes.
#define MSG_OVERWRITE "File %s already exists! Overwrite ? (y/n) "
// Covers -n, a declined question and a question that got no answer alike.
#define MSG_KEPT "Error: %s already exists and is kept as it was, not overwritten!\n"
#define MSG_UNKNOWN_OPTION "Error: unknown option %s!\n"
#define MSG_OPTION_NEEDS_VALUE "Error: option %s needs a value!\n"
#define MSG_OPTION_TAKES_NO_VALUE "Error: option %s takes no value!\n"
// The order differs here: a verb such as "write" comes first, then the file name, then the reason.
#define MSG_CANT_DO "Error: can't %s %s: %s\n"
// The second %s needs its own article, as in "a WAV" or "an MP3", to read "is a WAV file".
#define MSG_TAPE_IS_SOUND "Error: %s is %s file, not a virtual tape: nothing written (--force converts it all the same)!\n"
#define MSG_ONE_TAPE_ON_STDOUT "Error: standard output takes the first program's tape only: program %d is not written!\n"
#define MSG_STDOUT_TWICE "Error: standard output can carry one of the tape, the labels and the JSON report, not two!\n"
// Arguments for %lld must be long long: a printf-style call does not convert an int or a size_t.
#define MSG_PIPE_TOO_LARGE "Error: %s is a sound file from a pipe, held in a temporary file to be read, and more than %lld MiB: give it as a file!\n"
#define MSG_PIPE_NOT_HELD "Error: %s is a sound file from a pipe, which must be held in a temporary file to be read: %s!\n"
#define MSG_SHRUNK "Error: %s became shorter while it was read (%lld of %lld bytes)!\n"

// tape2voc's settings.
#define MSG_BAD_RATE "Error: --rate wants a whole number of hertz from 8000 to 192000, not %s!\n"
#define MSG_BAD_LEAD "Error: --lead wants a number of seconds from 0 to 60, not %s!\n"
#define MSG_TOO_LARGE_FOR_AIFF "Error: can't write %s: the sound of %s is larger than an AIFF file can hold (4 GiB); write WAV or FLAC instead!\n"
// WAV and AIFF keep sizes at the front that are known only once the sound has ended, hence the
// need to go back; VOC carries a length in each block.
#define MSG_SOUND_FILE_TO_STREAM "Error: can't write %s: a WAV, AIFF or FLAC file must go to a file that can be rewound, not a pipe (a VOC file can)!\n"
#define MSG_RATE_OF_VOC "Error: %s is a VOC file, whose rate is always 10989 Hz: --rate is for WAV, AIFF and FLAC files!\n"

// voc2tape's sample reader (standard output).
#define MSG_END_OF_VOC "End of VOC-file!\n"
#define MSG_COMPRESSED "Data is compressed!\n"
#define MSG_UNKNOWN_BLOCK "Unknown VOC-block %d!\n"

// voc2tape's sound sources (standard error).
#define MSG_CUT_SHORT "Error: %s is cut short: %lld of the %lld samples that its last block declares are missing!\n"
// The last %s continues the sentence, so it must begin with a verb.
#define MSG_BAD_BLOCK "Error: %s: the VOC block of type %d at byte %lld %s!\n"
#define MSG_CUT_IN_BLOCK_HEADER "Error: %s is cut short inside the header of the VOC block at byte %lld!\n"
#define MSG_CUT_SHORT_FRAMES "Error: %s is cut short: %lld of the %lld frames that it declares are missing!\n"
#define MSG_CUT_SHORT_BYTES "Error: %s is cut short: %lld bytes of the sound that it declares are missing!\n"
#define MSG_NOT_SOUND "Error: %s is neither a VOC file nor a sound file that can be read (%s)!\n"
#define MSG_NOT_SOUND_PIPE "Error: %s is not a VOC file, and other sound files can only be read from a file, not a pipe (%s)!\n"
#define MSG_SOUND_READ "Error: can't read the sound of %s: %s!\n"
// A 24-bit length wraps at 16777216: a block holding 16777316 bytes declares 100, which is
// 16777216 fewer.
#define MSG_WRAPPED_LENGTH "Warning: %s: a VOC block declares %lld bytes fewer than it holds (a 24-bit length that wrapped); read to the end of the file\n"
// A 32-bit size wraps at 4294967296 or stays at its largest value, 4294967295.
#define MSG_WAV_PAST_SIZE "Warning: %s: its sound goes on for %lld bytes past the size of its sound chunk (a 32-bit size that wrapped or could say no more); read to the end of the file\n"
#define MSG_DAMAGED_SOUND "Error: %s is damaged at byte %lld (%s): its sound ends there!\n"
#define MSG_RESAMPLE "Error: can't resample %s: %s!\n"

// voc2tape's decoding flow.
#define MSG_READING "Reading...\n"
#define MSG_NO_HEADER "Error while reading data: can't find header!\n"
#define MSG_HEADER_DETECTED "Header detected\n"
#define MSG_HEADER_ERROR "Error in Header! %lld bits of 2040 have been read\n"
#define MSG_PROGRAM_DATA "Start of program data\n"
// The leading newline ends whatever line is still open before the count.
#define MSG_BYTES_WRITTEN "\n%lld byte written\n"
#define MSG_PROGRAM "Program %d: %lld bytes in %s, from %s to %s (%s)\n"
// Takes the arguments of MSG_PROGRAM without the file name, so the two lists cannot be exchanged.
#define MSG_PROGRAM_SKIPPED "Program %d: %lld bytes from %s to %s (%s), not written\n"
// The + flag prints the sign of a faster speed too, and %% prints one percent sign: 2.0 gives
// "+2.0 %".
#define MSG_SPEED_LEVEL "Speed %+.1f %%, level %.1f dBFS, margin %.1f dB\n"
#define MSG_DOUBTFUL_PLACE "Warning: %s: doubtful bits at %s\n"
#define MSG_DOUBTFUL_MORE "Warning: %s: %lld doubtful bits in %lld places in all\n"
#define MSG_NO_HEADER_SIGNAL "Warning: a tape signal without a tape header at %s: a program may be missing there\n"
#define MSG_ENDS_EARLY "Warning: %s: the signal ends at %s before the tape's trailing byte: the end of the tape may be missing\n"
// The level is worded as "below", so it is passed as a positive number: 40 reads "40 dB below it".
#define MSG_ECHO "Warning: a print-through echo of the next program at %s, %.0f dB below it, was passed over\n"
#define MSG_TAKE "Take %d: %s\n"
#define MSG_TAKES "Takes: %s; fused, margin %.1f dB\n"
#define MSG_TAKE_NO_HEADER "Warning: %s: no tape header was found in this take: it adds nothing\n"
#define MSG_TAKES_ALONE "Takes: %s; the tape of %s alone, which decoded it without doubt\n"
#define MSG_TAKE_SIGNAL_NO_HEADER "Warning: %s: a tape signal without a tape header at %s: a program may be missing there\n"
#define MSG_TAKE_REPEATS "Warning: %s: the same recording as %s (their noise is one): counted once\n"
#define MSG_TAKE_SHARES_NOTHING "Warning: %s: this take shares no program with the other takes: is it of this side?\n"
#define MSG_TAKE_HEADER_PIECE "Warning: %s: a piece of a tape header at %s was read as a program: passed over\n"
#define MSG_TAKE_DISAGREES "Warning: %s: %s disagrees with the other takes beyond their noise over %lld cells\n"
#define MSG_TAKE_STDIN_TWICE "Error: standard input can be only one of the recordings!\n"
#define MSG_MAY_BE_WRONG "Warning: a tape was written, but parts of it may be wrong or missing\n"

#endif
