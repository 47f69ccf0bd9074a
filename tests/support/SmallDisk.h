// A small tmpfs mounted over a folder, in a mount namespace of this process's
// own (so it goes with the process however the check ends), that can be
// filled up to its last page so that writing to it meets ENOSPC.
#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tolvar::test {

class SmallDisk {
public:
    // "" once mounted over `folder` (made if missing), else why not.
    std::string Mount(const QString& folder) {
        folder_ = folder;
        if (!QDir().mkpath(folder_)) return "cannot make the folder";
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", folder_.toLocal8Bit().constData(), "tmpfs", 0, "size=64k,mode=0700") != 0)
            return std::string("cannot mount a small tmpfs here (") + std::strerror(errno) +
                   "): the full-disk checks need root and a kernel that allows a mount namespace";
        mounted_ = true;
        return "";
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(folder_.toLocal8Bit().constData(), MNT_DETACH);
    }
    // Fills the disk with a file named "filler".
    bool Fill() {
        QFile filler(folder_ + "/filler");
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return false;
        const QByteArray page(4096, 'x');
        while (filler.write(page) == page.size()) {
        }
        return true;
    }
    QStringList Entries() const { return QDir(folder_).entryList(QDir::Files | QDir::Hidden | QDir::System); }

private:
    QString folder_;
    bool mounted_ = false;
};

}  // namespace tolvar::test
