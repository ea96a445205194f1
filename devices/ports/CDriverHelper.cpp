/*
 * Keeps printer queues of the system scheduler off a serial device while the program uses it.
 * MoveWindowsDriverPort pauses every queue whose device URI names the same node as the port,
 * recording each in m_moved and the state file before the pause. RestoreWindowsDriverPort undoes
 * this run's records for that node, and RestoreSavedQueues undoes records a previous run left in
 * the file. Save rewrites the file from m_moved, so the file holds what is still to be undone, and
 * m_lock serialises all three operations.
 */
#include "devices/ports/CDriverHelper.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "devices/ports/CPortHelper.h"
#include "foundation/CFileHelper.h"
#include "foundation/ModuleDir.h"
#include "foundation/Trace.h"
#include "platform/PrinterQueues.h"

namespace {

std::string RealPath(const std::string& path)
{
    char buf[PATH_MAX];
    if (!::realpath(path.c_str(), buf)) return "";
    return buf;
}

// Queue names and what was changed are written one record a line, separated by a
// tab: queues whose names have control characters are never written (nor held).
bool Storable(const std::string& text)
{
    // Control characters include tab and newline, which would break a record; the 1024-character
    // cap bounds each field.
    if (text.empty() || text.size() > 1024) return false;
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

}  // namespace

CDriverHelper::CDriverHelper() = default;

CDriverHelper::~CDriverHelper() = default;

// Absolute paths pass through unchanged; "COM3:9600" is cut to "COM3" and then mapped through
// CPortHelper.
std::string CDriverHelper::DeviceNodeOf(const XStringA& devicePort)
{
    std::string name = devicePort.c_str();
    if (name.empty()) return "";
    if (name[0] == '/') return name;
    // "COM3" or "COM3:9600": the node the port map gives the port.
    const size_t colon = name.find(':');
    if (colon != std::string::npos) name = name.substr(0, colon);
    return CPortHelper::GetDosDevicePath(XStringA(name.c_str())).c_str();
}

// An empty path never matches. Otherwise the paths match on equal text, or when both resolve to
// the same real path, such as a symlink and its target.
bool CDriverHelper::SameNode(const std::string& a, const std::string& b) const
{
    if (a.empty() || b.empty()) return false;
    if (a == b) return true;
    const std::string ra = RealPath(a);
    return !ra.empty() && ra == RealPath(b);
}

std::string CDriverHelper::StatePath() const { return std::string(GetModuleDir().c_str()) + "/" + kStateFileName; }

// Reads at most 10000 lines, and a missing file yields nothing. Malformed lines are traced and
// skipped, a later line for the same queue replaces an earlier one, and the node field is not
// checked.
void CDriverHelper::Load(std::map<std::string, Record>& out)
{
    std::ifstream in(StatePath(), std::ios::binary);
    std::string line;
    int lines = 0;
    while (lines++ < 10000 && std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream split(line);
        std::string field;
        while (std::getline(split, field, '\t')) fields.push_back(field);
        if (fields.size() != 3 || !Storable(fields[0]) || !Storable(fields[1])) {
            TraceError("CDriverHelper::Load", __LINE__, "bad line %d in %s", lines, kStateFileName);
            continue;
        }
        out[fields[0]] = Record{fields[1], fields[2]};
    }
}

// With nothing recorded the file is removed, and a file already absent counts as success.
// Otherwise the whole file is replaced through WriteFileAtomic.
bool CDriverHelper::Save()
{
    const XStringA path(StatePath().c_str());
    if (m_moved.empty()) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            TraceError("CDriverHelper::Save", __LINE__, "cannot remove %s (%d)", kStateFileName, errno);
            return false;
        }
        return true;
    }
    std::string text;
    for (const auto& [queue, record] : m_moved) text += queue + "\t" + record.change + "\t" + record.node + "\n";
    if (!CFileHelper::WriteFileAtomic(path, text.data(), static_cast<unsigned>(text.size()))) {
        TraceError("CDriverHelper::Save", __LINE__, "cannot write %s", kStateFileName);
        return false;
    }
    return true;
}

// True when /dev/null exists as a character device.
bool CDriverHelper::ExistWindowsPort()
{
    struct stat st{};
    return ::stat("/dev/null", &st) == 0 && S_ISCHR(st.st_mode);
}

// Always fails, with ENODEV in the error text.
bool CDriverHelper::AddNewWindowsDriverFILEPort(XStringA& errorText)
{
    errorText.Format("+AddNewWindowsDriverFILEPort :failed with (%d)", ENODEV);
    return false;
}

bool CDriverHelper::MoveWindowsDriverPort(XStringA devicePort)
{
    XStringA ignored;
    return MoveWindowsDriverPort(devicePort, ignored);
}

bool CDriverHelper::MoveWindowsDriverPort(XStringA devicePort, XStringA& errorText)
{
    static const char* const kFn = "CDriverHelper::MoveWindowsDriverPort";
    const std::string node = DeviceNodeOf(devicePort);
    // A port without a node has no queue to compete with.
    if (node.empty()) return true;

    std::vector<platform::PrinterQueue> queues;
    std::string error;
    if (!platform::ListPrinterQueues(queues, error)) {
        // No scheduler, no queue to compete with.
        TraceInfo(kFn, __LINE__, "printer queues not listed: %s", error.c_str());
        return true;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    bool result = true;
    for (const platform::PrinterQueue& queue : queues) {
        if (!SameNode(platform::DeviceUriNode(queue.deviceUri), node)) continue;
        if (!Storable(queue.name)) continue;
        // After the first failure, the remaining queues are left untouched.
        if (!result) continue;
        if (queue.paused) {
            // Someone else's pause is theirs to lift; one still listed from an earlier
            // run stays listed and is resumed at this close.
            if (!m_moved.count(queue.name)) TraceInfo(kFn, __LINE__, "%s : already paused", queue.name.c_str());
            continue;
        }
        // Listed before the queue changes, so no end of this run can strand it.
        m_moved[queue.name] = Record{kPausedMark, node};
        // If the record cannot be saved, the queue is not paused, so no pause exists without a
        // record in the file.
        if (!Save()) {
            m_moved.erase(queue.name);
            errorText.Format("moveDriverPort : failed to SetPrinter and PortName is 'FILE:' (%d)", EIO);
            result = false;
            continue;
        }
        // When the pause fails, the record is dropped and the file is rewritten without it.
        if (!platform::PausePrinterQueue(queue.name, error)) {
            m_moved.erase(queue.name);
            Save();
            errorText.Format("moveDriverPort : failed to SetPrinter and PortName is 'FILE:' (%d)", EACCES);
            TraceError(kFn, __LINE__, "%s : %s", queue.name.c_str(), error.c_str());
            result = false;
            continue;
        }
        TraceInfo(kFn, __LINE__, "%s : paused", queue.name.c_str());
    }
    return result;
}

// When several listed queues share the name, the last one counts. true means nothing is left to
// undo for this record; false means the record must stay.
bool CDriverHelper::Undo(const char* fn, const std::string& name, const Record& record,
                         const std::vector<platform::PrinterQueue>& queues)
{
    const platform::PrinterQueue* queue = nullptr;
    for (const auto& q : queues)
        if (q.name == name) queue = &q;
    std::string error;
    if (record.change == kPausedMark) {
        // A queue someone deleted or resumed meanwhile is left as it is.
        if (!queue || !queue->paused) return true;
        if (!platform::ResumePrinterQueue(name, error)) {
            TraceError(fn, __LINE__, "%s : %s", name.c_str(), error.c_str());
            return false;
        }
        TraceInfo(fn, __LINE__, "%s : resumed", name.c_str());
        return true;
    }
    // An older build's move: a queue someone deleted or pointed elsewhere meanwhile is
    // left as it is.
    if (!queue || queue->deviceUri != kFilePort) return true;
    if (!platform::SetPrinterQueueDeviceUri(name, record.change, error)) {
        TraceError(fn, __LINE__, "%s : %s", name.c_str(), error.c_str());
        return false;
    }
    TraceInfo(fn, __LINE__, "%s : -> %s", name.c_str(), record.change.c_str());
    return true;
}

bool CDriverHelper::RestoreWindowsDriverPort(XStringA devicePort)
{
    static const char* const kFn = "CDriverHelper::RestoreWindowsDriverPort";
    const std::string node = DeviceNodeOf(devicePort);
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<std::string> mine;
    for (const auto& [queue, record] : m_moved)
        if (SameNode(record.node, node) || SameNode(platform::DeviceUriNode(record.change), node)) mine.push_back(queue);
    if (mine.empty()) return true;

    std::vector<platform::PrinterQueue> queues;
    std::string error;
    if (!platform::ListPrinterQueues(queues, error)) {
        // They stay listed and are resumed at the next start.
        TraceError(kFn, __LINE__, "printer queues not listed: %s", error.c_str());
        return false;
    }
    bool result = true;
    for (const std::string& name : mine) {
        // Undone records are removed; failed ones stay in m_moved and therefore in the file
        // written below.
        if (!Undo(kFn, name, m_moved[name], queues)) {
            result = false;
            continue;
        }
        m_moved.erase(name);
    }
    Save();
    return result;
}

bool CDriverHelper::RestoreSavedQueues()
{
    static const char* const kFn = "CDriverHelper::RestoreSavedQueues";
    std::lock_guard<std::mutex> guard(m_lock);
    std::map<std::string, Record> saved;
    Load(saved);
    if (saved.empty()) return true;
    std::vector<platform::PrinterQueue> queues;
    std::string error;
    if (!platform::ListPrinterQueues(queues, error)) {
        TraceError(kFn, __LINE__, "printer queues not listed: %s", error.c_str());
        return false;
    }
    bool result = true;
    // Records undone here are never copied into m_moved, so the Save below drops them from the
    // file. Failed ones are added to m_moved and kept.
    for (const auto& [name, record] : saved) {
        if (m_moved.count(name)) continue;  // held by this run: resumed at its close
        if (!Undo(kFn, name, record, queues)) {
            m_moved[name] = record;  // kept listed for the next try
            result = false;
        }
    }
    Save();
    return result;
}

int CDriverHelper::GetMovedCount()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<int>(m_moved.size());
}
