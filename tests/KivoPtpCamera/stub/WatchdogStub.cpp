// Notes "<pid> <arguments…>" in the file named by KIVO_STUB_JOURNAL, then waits to be ended.
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int main(int argc, char** argv) {
    if (const char* journal = std::getenv("KIVO_STUB_JOURNAL")) {
        if (FILE* file = std::fopen(journal, "a")) {
            std::fprintf(file, "%d", int(::getpid()));
            for (int i = 1; i < argc; ++i) std::fprintf(file, " %s", argv[i]);
            std::fprintf(file, "\n");
            std::fclose(file);
        }
    }
    for (;;) ::pause();
}
