// What the first bytes of a sound file say before libsndfile reads it: the
// kinds of file that libsndfile knows by their first bytes, and where the
// sound ends as the header declares it.
#ifndef SOUND_CONTAINER_HEADER_H
#define SOUND_CONTAINER_HEADER_H

#include <cstddef>

// True when libsndfile takes a file that begins with these bytes (`n` of
// them, `size` the file's length or -1) for one of its containers by its
// marker alone. It is given no other file: for anything else it would look
// for a Mac resource fork ("._" and "/..namedfork/rsrc" beside a name that a
// file read through our functions does not have, so in the current folder)
// and parse whatever it finds there as Sound Designer II.
bool sndfile_marker(const unsigned char *first, size_t n, long long size);

// The byte offset at which the sound ends as the header in `first` (the
// file's first `n` bytes) declares it, for the containers that declare a
// length that libsndfile does not check: RF64, Wave64, AU, NIST SPHERE, AVR,
// CAF and IFF 8SVX/16SV. -1 when the container is another, declares no
// length (a stream written to a pipe) or its header is not within `n`.
long long declared_sound_end(const unsigned char *first, size_t n);

#endif
