#pragma once

// One QApplication for a GUI test executable, made before the first test
// and gone after the last; and a watchdog that ends a test that hangs.

#include "support/Watchdog.h"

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

