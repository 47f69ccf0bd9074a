// Lines appended to a file so that none is ever left cut in it: the room is
// claimed first (fallocate, keeping the size), so that a full disk takes none
// of the bytes rather than a part; a part written all the same is taken back
// when nobody has written after it. A file system that cannot claim room
// (EOPNOTSUPP) is written as it is.
#pragma once

#include <QByteArrayView>

namespace tolvar::view {

// One write(2) of `bytes` at the end of the file fd (opened with O_APPEND):
// bytes.size() when all were written; -1 with errno when none are left in
// the file; or, with errno, how many stay there when a part could not be
// taken back (another writer wrote after it).
qsizetype appendWhole(int fd, QByteArrayView bytes);

}  // namespace tolvar::view
