// The sound libraries for the tests, as the command line has them; none in
// a build without them (TAPE_SOUND_LIBS off), where the tests that need a
// library are left out.
#ifndef TESTS_TEST_LIBRARIES_H
#define TESTS_TEST_LIBRARIES_H

#include "sound_libraries.h"

#if TAPE_SOUND_LIBS
#include "sound_libs.h"

inline sound_libraries *test_libraries()
{
    static loaded_sound_libraries libs;
    return &libs;
}
#else
inline sound_libraries *test_libraries() { return nullptr; }
#endif

#endif
