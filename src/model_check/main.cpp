// quillmar-model-check MODEL_DIR: loads the speech model of MODEL_DIR and
// decodes a second of silence, then prints "model check passed". The program
// runs this in a child process before it loads a model itself, because the
// recogniser library ends the process on damaged model content; here that
// only ends this helper.

#include <cstdio>
#include <filesystem>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "util/io.h"
#include "voice/sherpa_recognizer.h"

namespace {

int run(const std::filesystem::path& model_dir) {
    if (!quillmar::check_model_dir(model_dir)) return 1;
    std::fputs(quillmar::model_check_passed_line, stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

#ifdef _WIN32
// Wide arguments: the folder may not be representable in the ANSI code page.
int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 2;
    // The verdict's bytes as they are: a text-mode stream would end the line with "\r\n".
    if (_setmode(_fileno(stdout), _O_BINARY) == -1) return 1;
    return run(std::filesystem::path(argv[1]));
}
#else
int main(int argc, char** argv) {
    if (argc != 2) return 2;
    return run(quillmar::path_from_utf8(argv[1]));
}
#endif
