#include "WholeWrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tolvar::view {

qsizetype appendWhole(int fd, QByteArrayView bytes) {
    struct stat st = {};
    if (::fstat(fd, &st) != 0) return -1;
    // The room first: bytes that would not fit are not begun.
    if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, st.st_size, bytes.size()) != 0 && errno != EOPNOTSUPP && errno != ENOSYS)
        return -1;
    const ssize_t n = ::write(fd, bytes.data(), std::size_t(bytes.size()));
    if (n == bytes.size()) return n;
    const int err = n < 0 ? errno : ENOSPC;
    // A part: taken back, when nobody has written after it.
    qsizetype kept = 0;
    if (n > 0) {
        struct stat after = {};
        kept = ::fstat(fd, &after) == 0 && after.st_size == st.st_size + n && ::ftruncate(fd, st.st_size) == 0 ? 0 : n;
    }
    errno = err;
    return kept > 0 ? kept : -1;
}

}  // namespace tolvar::view
