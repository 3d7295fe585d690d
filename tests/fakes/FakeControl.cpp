#include "fakes/FakeControl.h"

extern "C" __attribute__((visibility("default"))) TFakeControl *QuintuneFakeControl()
{
    // Never destroyed: a fake still loaded at exit logs its unloading into
    // it after the executable's own statics are gone.
    static TFakeControl *const control = new TFakeControl;
    return control;
}
