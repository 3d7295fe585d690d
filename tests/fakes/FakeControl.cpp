#include "FakeControl.h"

extern "C" __attribute__((visibility("default"))) TFakeControl *QuintuneFakeControl()
{
    static TFakeControl control;
    return &control;
}
