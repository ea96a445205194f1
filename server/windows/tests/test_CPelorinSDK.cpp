// The application object's single-instance step against real processes: a lock
// holder made from a copy of a harmless program, placed in a temporary program
// folder under this program's name (or another one), holding the lock file's lock
// with its own id written into it.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/MessageBox.h"
#include "server/windows/CPelorinSDK.h"
#include "tests/support/TempProgramFolder.h"

namespace {

using namespace std::chrono_literals;

// A process running folder/<name> (a copy of sleep) that holds the lock file's lock.
class LockHolder {
public:
    LockHolder(const TempProgramFolder& folder, const std::string& name) {
        const std::string program = folder.Path(name);
        std::filesystem::copy_file("/bin/sleep", program, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        const std::string lock = folder.Path("VorelServer.lock");
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("30"), nullptr};
        m_pid = ::fork();
        if (m_pid == 0) {
            // The descriptor (and with it the lock) stays with the process across exec.
            const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0644);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(126);
            char text[24];
            int n = 0;
            for (pid_t pid = ::getpid(); pid > 0; pid /= 10) text[n++] = static_cast<char>('0' + pid % 10);
            for (int i = 0; i < n / 2; ++i) std::swap(text[i], text[n - 1 - i]);
            if (::ftruncate(fd, 0) != 0 || ::write(fd, text, n) != n) ::_exit(126);
            ::execv(argv[0], argv);
            ::_exit(127);
        }
        // Ready once the lock is taken and the program runs.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        const int probe = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        while (std::chrono::steady_clock::now() < deadline) {
            if (::flock(probe, LOCK_EX | LOCK_NB) == 0) {
                ::flock(probe, LOCK_UN);
            } else if (std::filesystem::read_symlink("/proc/" + std::to_string(m_pid) + "/exe") == program) {
                m_ready = true;
                break;
            }
            std::this_thread::sleep_for(5ms);
        }
        ::close(probe);
    }
    ~LockHolder() {
        if (m_pid > 0 && !m_reaped) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    bool Ready() const { return m_ready; }
    pid_t Pid() const { return m_pid; }
    // True when the process ended within the time.
    bool Ended(int timeoutMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!m_reaped) {
            if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) m_reaped = true;
            else if (std::chrono::steady_clock::now() > deadline) return false;
            else std::this_thread::sleep_for(5ms);
        }
        return true;
    }

private:
    pid_t m_pid = -1;
    bool m_ready = false;
    bool m_reaped = false;
};

class SingleInstance : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetMessageBoxPresenter([this](const std::string& text, const std::string&, UINT flags) {
            questions += text + "\n";
            EXPECT_EQ(flags & 0x0F, MB_YESNO);
            return answer;
        });
    }
    void TearDown() override { platform::SetMessageBoxPresenter(nullptr); }
    std::string LockFileText() const { return folder.ReadFile("VorelServer.lock"); }

    TempProgramFolder folder;  // this program is folder/VorelServer
    int answer = IDNO;
    std::string questions;
};

TEST_F(SingleInstance, FreeLockIsTakenWithThisProcessIdAndNoQuestion) {
    CPelorinSDK app;
    EXPECT_TRUE(app.AcquireInstanceLock());
    EXPECT_EQ(LockFileText(), std::to_string(::getpid()) + "\n");
    EXPECT_EQ(questions, "");
    // A second object of the same process stands for a second instance now.
    CPelorinSDK second;
    EXPECT_FALSE(second.AcquireInstanceLock());
    EXPECT_EQ(questions, "Already running in background. Kill the process and restart?\n");
}

TEST_F(SingleInstance, AnswerNoStopsAndLeavesTheRunningInstance) {
    LockHolder holder(folder, "VorelServer");
    ASSERT_TRUE(holder.Ready());
    CPelorinSDK app;
    EXPECT_FALSE(app.AcquireInstanceLock());
    EXPECT_EQ(questions, "Already running in background. Kill the process and restart?\n");
    EXPECT_FALSE(holder.Ended(200));
}

TEST_F(SingleInstance, AnswerYesEndsTheInstanceNamedInTheLockFileAndTakesTheLock) {
    LockHolder holder(folder, "VorelServer");
    ASSERT_TRUE(holder.Ready());
    answer = IDYES;
    CPelorinSDK app;
    EXPECT_TRUE(app.AcquireInstanceLock());
    EXPECT_TRUE(holder.Ended(5000));
    EXPECT_EQ(LockFileText(), std::to_string(::getpid()) + "\n");
}

TEST_F(SingleInstance, AnswerYesNeverEndsAProcessOfAnotherProgram) {
    // The lock's holder runs under another name: it is not this program.
    LockHolder holder(folder, "OtherProgram");
    ASSERT_TRUE(holder.Ready());
    answer = IDYES;
    CPelorinSDK app;
    EXPECT_TRUE(app.AcquireInstanceLock());  // the start goes on to the port check
    EXPECT_FALSE(holder.Ended(200));
    EXPECT_EQ(LockFileText(), std::to_string(holder.Pid()));
}

}  // namespace
