// The reader and the decoder, built into this program, joined as the host
// joins them, over one file.
#pragma once

#include <tonepath/plugin.h>

extern "C" void TP_CALL FuzzFeederGetInfo(TPluginRecord *record);
extern "C" void TP_CALL FuzzUnpackerGetInfo(TPluginRecord *record);

struct TFuzzChain {
    TPluginRecord Reader{};
    TPluginRecord Decoder{};

    // The path must outlive the chain: the reader keeps the pointer.
    explicit TFuzzChain(const char *path)
    {
        FuzzFeederGetInfo(&Reader);
        FuzzUnpackerGetInfo(&Decoder);
        Decoder.Source = &Reader;
        Reader.ReaderOption = TP_READER_OPTION;
        Reader.FileName = path;
    }
    TFuzzChain(const TFuzzChain &) = delete;
    TFuzzChain &operator=(const TFuzzChain &) = delete;

    // The record whose error an open that failed reports.
    TPluginRecord &Failed() { return Reader.ErrorCode != 0 ? Reader : Decoder; }
};
