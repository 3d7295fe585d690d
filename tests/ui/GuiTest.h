#pragma once

// One QApplication for a GUI test executable, made before the first test
// and gone after the last; and a watchdog that ends a test that hangs.

#include <QApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

class TQtEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "quintune_gui_test";
        static char *argv[] = {name, nullptr};
        App = new QApplication(argc, argv);
    }
    void TearDown() override
    {
        delete App;
        App = nullptr;
    }
    QApplication *App = nullptr;
};

inline ::testing::Environment *const QtEnvironment = ::testing::AddGlobalTestEnvironment(new TQtEnvironment);

// Aborts the process when the scope is not left in time: a deadlock fails
// the test instead of hanging it.
class TWatchdog {
public:
    explicit TWatchdog(std::chrono::seconds limit = std::chrono::seconds(20))
        : Thread([this, limit] {
              std::unique_lock guard(Lock);
              if (!Done.wait_for(guard, limit, [this] { return Finished; })) {
                  std::fprintf(stderr, "watchdog: the test did not finish within %lld s\n",
                               static_cast<long long>(limit.count()));
                  std::abort();
              }
          })
    {
    }
    ~TWatchdog()
    {
        {
            std::lock_guard guard(Lock);
            Finished = true;
        }
        Done.notify_all();
        Thread.join();
    }

private:
    std::mutex Lock;
    std::condition_variable Done;
    bool Finished = false;
    std::thread Thread;
};
