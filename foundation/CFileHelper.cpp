/*
 * Implements CFileHelper's static file operations on POSIX descriptors. Mode strings map through a
 * fixed table to open flags. Open and OpenRegularFile go through OpenDescriptor, which opens
 * without blocking, moves descriptors 0-2 above 2 and then restores blocking mode. The descriptor
 * lives in _FILE_INFO_.handle, where 0 means not open, and Descriptor turns a handle back into a
 * descriptor or -1. ReadAll, Append, WriteText, Create, IsExist and ReadRegularFile each open, act
 * and close within one call, while WriteFileAtomic writes a temporary file and renames it over the
 * target.
 */
#include "foundation/CFileHelper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/CKQTQueue.h"
#include "foundation/ModuleDir.h"

namespace {

struct ModeRow {
    const char* mode;
    int flags;
};

constexpr ModeRow kModes[] = {
    {"r", O_RDONLY},
    {"rb", O_RDONLY},
    {"w", O_WRONLY | O_CREAT | O_TRUNC},
    {"wb", O_WRONLY | O_CREAT | O_TRUNC},
    {"a", O_WRONLY | O_CREAT | O_APPEND},
    {"r+", O_RDWR},
    {"w+", O_RDWR | O_CREAT | O_TRUNC},
    {"a+", O_RDWR | O_CREAT | O_APPEND},
};

bool ModeFlags(const XStringA& mode, int& flags) {
    // A mode whose stored length differs from its text length is refused, so the strcmp below,
    // which stops at the first NUL, compares the whole mode.
    if (mode.GetLength() != mode.TextLength()) return false;
    for (const ModeRow& row : kModes) {
        if (std::strcmp(mode.c_str(), row.mode) == 0) {
            flags = row.flags;
            return true;
        }
    }
    return false;
}

bool IsPathText(const XStringA& path) {
    return path.GetLength() > 0 && path.GetLength() == path.TextLength();
}

// Descriptors 0-2 are moved up so that a valid handle is never 0 and a stray write
// can never reach the standard streams.
int RaiseDescriptor(int fd) {
    // Failed opens (-1) and descriptors above 2 pass through unchanged.
    if (fd < 0 || fd > 2) return fd;
    // F_DUPFD_CLOEXEC takes the lowest free number from 3 up. The low descriptor is closed even
    // when the dup fails, so -1 comes back and nothing is left open.
    int raised = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return raised;
}

// Opens without blocking (a fifo without a writer must not hang the caller), then
// puts the descriptor back into blocking mode.
int OpenDescriptor(const char* path, int flags) {
    int fd;
    do {
        fd = open(path, flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    } while (fd < 0 && errno == EINTR);
    fd = RaiseDescriptor(fd);
    if (fd < 0) return -1;
    int status = fcntl(fd, F_GETFL);
    // If F_GETFL fails, the descriptor stays non-blocking.
    if (status >= 0) fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    return fd;
}

unsigned ReadFully(int fd, void* buffer, unsigned count) {
    unsigned done = 0;
    char* p = static_cast<char*>(buffer);
    while (done < count) {
        ssize_t n = read(fd, p + done, count - done);
        // An interrupted call is retried. End of file (0) or any other error stops the loop, and
        // the partial count is returned.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<unsigned>(n);
    }
    return done;
}

unsigned WriteFully(int fd, const void* data, unsigned count) {
    unsigned done = 0;
    const char* p = static_cast<const char*>(data);
    while (done < count) {
        ssize_t n = write(fd, p + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<unsigned>(n);
    }
    return done;
}

int Descriptor(HANDLE handle) {
    // A cleared record (0), negative values and values above INT_MAX all give -1, so they are
    // never passed to close, read or write.
    return handle > 0 && handle <= INT_MAX ? static_cast<int>(handle) : -1;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    // For example, "a.txt" gives ".", "/a" gives "/", and "/x/a" gives "/x".
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

bool CFileHelper::Open(const XStringA& mode, _FILE_INFO_& out, const XStringA& path) {
    // The record is cleared first, so every false return leaves handle 0.
    out = _FILE_INFO_();
    int flags = 0;
    if (!ModeFlags(mode, flags) || !IsPathText(path)) return false;
    int fd = OpenDescriptor(path.c_str(), flags);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        return false;
    }
    out.handle = fd;
    // Sizes of 4 GiB and above wrap: a file of 4 GiB plus 10 bytes records 10.
    out.size = static_cast<DWORD>(static_cast<unsigned long long>(st.st_size) & 0xFFFFFFFFull);
    return true;
}

void CFileHelper::Close(HANDLE& handle) {
    int fd = Descriptor(handle);
    if (fd >= 0) close(fd);
    // The handle is reset even when it was invalid, so a second Close does nothing.
    handle = 0;
}

unsigned CFileHelper::Read(void* buffer, unsigned count, const _FILE_INFO_& file) {
    int fd = Descriptor(file.handle);
    if (fd < 0 || count == 0 || file.size == 0) return 0;
    // Every Read starts from offset 0, so repeated calls return the same leading bytes.
    lseek(fd, 0, SEEK_SET);
    if (!buffer) return file.size < count ? file.size : count;
    return ReadFully(fd, buffer, count);
}

unsigned CFileHelper::Write(const _FILE_INFO_& file, const void* data, unsigned count) {
    int fd = Descriptor(file.handle);
    if (fd < 0 || !data || count == 0) return 0;
    return WriteFully(fd, data, count);
}

unsigned CFileHelper::ReadAll(const XStringA& path, void* buffer) { return ReadAll(path, buffer, UINT_MAX); }

unsigned CFileHelper::ReadAll(const XStringA& path, void* buffer, unsigned capacity) {
    _FILE_INFO_ file;
    if (!Open("rb", file, path)) return 0;
    unsigned result = file.size;
    // With size 100 and capacity 40, 40 bytes are read and 40 is returned. Capacity 0 gives 0, and
    // without a buffer the size itself is returned.
    if (buffer && file.size > 0) result = capacity == 0 ? 0 : Read(buffer, file.size < capacity ? file.size : capacity, file);
    Close(file.handle);
    return result;
}

void CFileHelper::Create(const XStringA& path) {
    _FILE_INFO_ file;
    if (Open("wb", file, path)) Close(file.handle);
}

unsigned CFileHelper::Append(const XStringA& path, const void* data, int count) {
    _FILE_INFO_ file;
    if (!Open("a+", file, path)) return 0;
    // A count of 0 or less writes nothing, yet "a+" has already created the file if it was
    // missing.
    unsigned written = count > 0 ? Write(file, data, static_cast<unsigned>(count)) : 0;
    Close(file.handle);
    return written;
}

unsigned CFileHelper::Append(const CKQTQueue& data, const XStringA& path) {
    return Append(path, data.GetData(), data.GetLength());
}

unsigned CFileHelper::WriteText(const XStringA& path, const XStringA& text) {
    _FILE_INFO_ file;
    if (!Open("wb", file, path)) return 0;
    unsigned written = text.GetLength() > 0 ? Write(file, text.GetBuffer(), static_cast<unsigned>(text.GetLength())) : 0;
    Close(file.handle);
    return written;
}

bool CFileHelper::IsExist(const XStringA& name, bool relative) {
    if (relative && !IsPathText(name)) return false;
    _FILE_INFO_ file;
    // A relative name is joined to the module folder with "/".
    if (!Open("rb", file, relative ? GetModuleDir() + "/" + name : name)) return false;
    Close(file.handle);
    return true;
}

bool CFileHelper::OpenRegularFile(const XStringA& path, _FILE_INFO_& out, unsigned maxSize) {
    out = _FILE_INFO_();
    if (!IsPathText(path)) return false;
    int fd = OpenDescriptor(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    struct stat st;
    // Sizes are compared as 64-bit values, so a large st_size is not cut down before the limit
    // check.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        static_cast<unsigned long long>(st.st_size) > maxSize) {
        close(fd);
        return false;
    }
    out.handle = fd;
    out.size = static_cast<DWORD>(st.st_size);
    return true;
}

bool CFileHelper::ReadRegularFile(const XStringA& path, std::vector<BYTE>& out, unsigned maxSize) {
    out.clear();
    _FILE_INFO_ file;
    if (!OpenRegularFile(path, file, maxSize)) return false;
    out.resize(file.size);
    unsigned n = file.size > 0 ? Read(out.data(), file.size, file) : 0;
    // If the file shrank after fstat, the vector is trimmed to the bytes actually read.
    out.resize(n);
    Close(file.handle);
    return true;
}

bool CFileHelper::IsBareFileName(const XStringA& name) {
    if (!IsPathText(name)) return false;
    // Find matches ".." anywhere in the name, so "a..b" is refused too.
    if (name == "." || name.Find("..") >= 0) return false;
    return name.Find("/") < 0 && name.Find("\\") < 0;
}

bool CFileHelper::WriteFileAtomic(const XStringA& path, const void* data, unsigned count) {
    if (!IsPathText(path) || (count > 0 && !data)) return false;
    std::string target = path.c_str();
    // Replace the file a link points to, not the link.
    struct stat st;
    // realpath follows the whole chain of links. A dangling link fails here, and the call returns
    // false.
    if (lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char* resolved = realpath(target.c_str(), nullptr);
        if (!resolved) return false;
        target = resolved;
        std::free(resolved);
    }
    const bool existed = stat(target.c_str(), &st) == 0;
    // An existing folder, fifo or device is never replaced.
    if (existed && !S_ISREG(st.st_mode)) return false;

    static std::atomic<unsigned> counter{0};
    std::string temp;
    int fd = -1;
    // The name joins the process id with a process-wide counter. O_EXCL refuses names that already
    // exist, and EEXIST moves on to the next number, for up to 100 tries.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = target + ".tmp." + std::to_string(getpid()) + "." + std::to_string(counter++);
        do {
            fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0 && errno != EEXIST) return false;
    }
    fd = RaiseDescriptor(fd);
    if (fd < 0) {
        unlink(temp.c_str());
        return false;
    }
    bool ok = true;
    // The old file's permission bits (including setuid, setgid and sticky) are copied onto the
    // temporary file.
    if (existed) fchmod(fd, st.st_mode & 07777);
    if (count > 0) ok = WriteFully(fd, data, count) == count;
    // The data is synced before the rename, so the new name never points at unwritten data.
    if (ok) ok = fsync(fd) == 0;
    if (close(fd) != 0) ok = false;
    // rename replaces the target in one step. On any failure the temporary file is removed and the
    // target is left untouched.
    if (ok) ok = rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        unlink(temp.c_str());
        return false;
    }
    // Syncing the folder records the rename itself. A failure here does not change the result.
    int dir = open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}
