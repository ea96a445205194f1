#pragma once
// Static file operations over fopen-style mode strings, whole-file reading,
// appending, creating and an existence test. Files are opened so that other users
// (the trace log, the INI store) may have the same file open at the same time.
// Failures are reported by results only; nothing is logged.
//
// Open modes, compared exactly (letter case matters; "R", "rt", "wb+" and every
// other text fail):
//   "r", "rb"  existing file, read
//   "w", "wb"  created or emptied, write
//   "a"        created when missing, write, always at the end
//   "r+"       existing file, read and write
//   "w+"       created or emptied, read and write
//   "a+"       created when missing, read; writes always at the end
// Only files are opened: a folder never opens, so IsExist of a folder is false.
//
// Names that come from outside the program (requests, layout files) are opened with
// OpenRegularFile / ReadRegularFile, which refuse device files, fifos, sockets and
// folders, and files above a size limit (64 MiB unless the caller gives another).

#include <vector>

#include "foundation/XStringA.h"
#include "platform/WinTypes.h"

class CKQTQueue;

// The open-file record that Open fills and Read reads.
struct _FILE_INFO_ {
    HANDLE handle = 0;  // the file descriptor; 0 when not open (never a valid descriptor here)
    DWORD size = 0;     // file size when opened (low 32 bits)
};

class CFileHelper {
public:
    static constexpr unsigned kMaxExternalFileSize = 64u * 1024u * 1024u;

    // Opens path as mode says and fills the record; false for an unknown mode or a
    // file that cannot be opened (out is then cleared).
    static bool Open(const XStringA& mode, _FILE_INFO_& out, const XStringA& path);
    // Closes the handle when set, and sets it to 0.
    static void Close(HANDLE& handle);
    // 0 when the record has no handle, count is 0 or the size is 0. Moves to the
    // start; without a buffer returns min(size, count), with one reads count bytes
    // (fewer at the end of the file) and returns the number read.
    static unsigned Read(void* buffer, unsigned count, const _FILE_INFO_& file);
    // Writes count bytes at the file position (the end in an append mode); returns
    // the number written.
    static unsigned Write(const _FILE_INFO_& file, const void* data, unsigned count);

    // The file's size (0 when missing or not openable); with a buffer, also reads the
    // whole file into it. The buffer must hold the size the sizing call gave; a file
    // that grows between the two calls can overrun it, so prefer the form below.
    static unsigned ReadAll(const XStringA& path, void* buffer);
    // The same, reading at most capacity bytes into the buffer.
    static unsigned ReadAll(const XStringA& path, void* buffer, unsigned capacity);

    // Afterwards an empty file of that name exists ("wb").
    static void Create(const XStringA& path);
    // Appends count bytes ("a+"); the number written, 0 when it cannot be opened.
    static unsigned Append(const XStringA& path, const void* data, int count);
    static unsigned Append(const CKQTQueue& data, const XStringA& path);
    // Replaces the file with all bytes of text ("wb"); 0 when the file cannot be
    // opened or the text is empty.
    static unsigned WriteText(const XStringA& path, const XStringA& text);

    // True when the file can be opened for reading; with relative the name is taken
    // below the program's folder.
    static bool IsExist(const XStringA& name, bool relative);

    // For names from outside: opens an existing regular file of at most maxSize
    // bytes for reading. False (out cleared) for anything else.
    static bool OpenRegularFile(const XStringA& path, _FILE_INFO_& out, unsigned maxSize = kMaxExternalFileSize);
    // Reads a whole regular file of at most maxSize bytes into out (all bytes).
    static bool ReadRegularFile(const XStringA& path, std::vector<BYTE>& out, unsigned maxSize = kMaxExternalFileSize);
    // True for a bare file name: not empty, no "/", "\\" or "..", so that it names a
    // file directly in the folder it is joined to.
    static bool IsBareFileName(const XStringA& name);

    // Replaces path with the bytes so that a crash never leaves a half-written file:
    // a temporary file beside it is written, synced and renamed over it. The old
    // file's permissions are kept (new files get 0666 less the umask).
    static bool WriteFileAtomic(const XStringA& path, const void* data, unsigned count);
};
