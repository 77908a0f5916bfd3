// The installers' wait for the package locks (scripts/apt-lock.sh), on a
// lock file of the test's own held by another process: the wait names the
// lock and its holder, ends when the lock is released, and gives up after
// APT_LOCK_WAIT seconds.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/peers.h"

namespace {

using namespace pelko::test;

// Holds an fcntl lock on `lock` (as apt and dpkg do) for `holdSeconds`, then
// runs the wait with `waitSeconds`; its status, with its messages in `output`.
// The holder may start slowly on a loaded machine: it gets up to 30 s to
// take the lock before the wait starts.
int WaitWhileHeld(const std::string& lock, double holdSeconds, int waitSeconds, std::string* output) {
    std::string script =
        "python3 -c 'import fcntl, sys, time\n"
        "f = open(sys.argv[1], \"w\"); fcntl.lockf(f, fcntl.LOCK_EX); print(\"held\", flush=True)\n"
        "time.sleep(float(sys.argv[2]))' '" + lock + "' " + std::to_string(holdSeconds) + " > '" + lock + ".ready' &\n"
        "for i in $(seq 600); do grep -q held '" + lock + ".ready' && break; sleep 0.05; done\n"
        "APT_LOCK_FILES='" + lock + "' APT_LOCK_WAIT=" + std::to_string(waitSeconds) + " bash -c 'source \"" +
        PELKO_SOURCE_DIR + "/scripts/apt-lock.sh\"; apt_wait_locks' 2>&1; status=$?; kill $! 2>/dev/null; wait; exit $status";
    WriteFileBytes(lock + ".sh", script);
    return RunCommand("bash '" + lock + ".sh'", output);
}

TEST(ToolAptLock, WaitsForTheHolderAndNamesIt) {
    std::string lock = MakeTempFolder("apt-lock") + "/lock-frontend";
    WriteFileBytes(lock, "");
    std::string output;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0, WaitWhileHeld(lock, 1.5, 30, &output)) << output;
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(waited, 1.0) << output;
    EXPECT_NE(std::string::npos, output.find("waiting up to 30 s for the package lock " + lock + ", held by process "))
        << output;
    EXPECT_NE(std::string::npos, output.find("(python3)")) << output;

    EXPECT_EQ(1, WaitWhileHeld(lock, 6, 1, &output)) << output;
    EXPECT_NE(std::string::npos, output.find("gave up: " + lock + " is still held")) << output;

    // A lock that nobody holds is no reason to wait.
    EXPECT_EQ(0, RunCommand("APT_LOCK_FILES='" + lock + "' bash -c 'source \"" + std::string(PELKO_SOURCE_DIR) +
                                "/scripts/apt-lock.sh\"; apt_wait_locks' 2>&1",
                            &output));
    EXPECT_EQ("", output);
}

}  // namespace
