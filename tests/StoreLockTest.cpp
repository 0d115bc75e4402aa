// The store's lock around a read-modify-write: holders take turns (here
// threads; the command-line race in tests/e2e/test_command_line.py has
// processes), and a holder may take it again, as a save inside a command's
// change does. Also run under ThreadSanitizer (suite name *Concurrency*).
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/StoreLock.h"

namespace {

TEST(StoreLockConcurrency, ChangesFromReadToWriteDoNotOverlap) {
    int stored = 0;  // what each holder reads, changes and writes back
    const int kThreads = 4, kRounds = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&stored] {
            for (int i = 0; i < kRounds; ++i) {
                plat::StoreLock change;
                int read = stored;
                std::this_thread::yield();  // another writer would step in here
                {
                    plat::StoreLock save;  // taken again inside: no wait on itself
                    stored = read + 1;
                }
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(stored, kThreads * kRounds);
}

}  // namespace
