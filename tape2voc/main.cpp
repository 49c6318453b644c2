#include "sound_libs.h"
#include "tape2voc.h"

int main(int argc, char **argv)
{
    command_line cl;
    report total;
    loaded_sound_libraries libraries;
    if (frame_begin(argc, argv, tape2voc_values, cl, total)) {
        // Each input in turn (many with -o DIR), each told as it ends.
        batch_claims claims;
        for (size_t k = 0; k < input_count(cl); ++k) {
            frame_files files;
            report r;
            if (frame_open(cl, k, tape2voc_values, files, r)) {
                if (!cl.output_dir.empty()) files.destpath = batch_claim(claims, files.destpath, files.path, r);
                tape2voc_run(files, libraries, r);
            }
            report_flush(r);
            if (r.status) fail(total, r.status, "%s", "");
        }
    }
    return finish(total);
}
