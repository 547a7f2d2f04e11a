// Child program for the install tests: loads the library named by its first
// argument, finds the function named by the second (taking nothing and
// returning a long), writes "loaded\n", waits for a line on its input and
// then calls the function and writes "called\n". Exit code 0 after the call,
// 2 when the library or function cannot be found.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) return 2;
    auto fn = reinterpret_cast<long (*)()>(dlsym(lib, argv[2]));
    if (!fn) return 2;
    std::fputs("loaded\n", stdout);
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) == 1 && c != '\n') {
    }
    fn();
    std::fputs("called\n", stdout);
    return 0;
}
