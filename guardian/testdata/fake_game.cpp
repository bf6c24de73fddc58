// Stands in for the game in the guardian's integration test: maps the files it
// is given (as the game maps its modules) and runs until its stdin closes.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const int fd = ::open(argv[i], O_RDONLY);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size == 0) return 2;
        if (::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0) == MAP_FAILED) return 3;
        ::close(fd);
    }
    char buf[64];
    while (::read(0, buf, sizeof buf) > 0) {
    }
    return 0;
}
