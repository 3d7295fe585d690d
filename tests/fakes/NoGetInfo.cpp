// A library that loads but exports no GetInfo.
extern "C" __attribute__((visibility("default"))) int NotGetInfo()
{
    return 0;
}
