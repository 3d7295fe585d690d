// The probe and the frame walk on libmpg123 (see FrameWalk.h).

#include "FrameWalk.h"

namespace unpacker {

// libmpg123's own walk over the frames from where the handle stands,
// resyncing past damage where its decode would: the frames it finds are the
// frames that play. A parse error ends the stream there.
int WalkFrames(TUnpacker *unpacker, mpg123_handle *handle, TScan *scan)
{
    for (;;) {
        int rc = mpg123_framebyframe_next(handle);
        if (rc == MPG123_DONE)
            return MPG123_OK;
        if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT)
            return unpacker->SourceFailed ? mpg123_errcode(handle) : MPG123_OK;
        mpg123_frameinfo info;
        if (mpg123_info(handle, &info) != MPG123_OK)
            return mpg123_errcode(handle);
        if (!scan->Add(mpg123_framepos(handle), info.rate, info.mode == MPG123_M_MONO ? 1 : 2, mpg123_spf(handle),
                       info.framesize + 4))
            return MPG123_OUT_OF_MEM;
    }
}

// Checks that the stream starts with ProbeFrames frames back to back (or is
// shorter and ends cleanly after its frames), each header where the
// previous frame ends. Resync is off while it runs so that libmpg123 cannot
// skip over garbage to some chance header. The frames it saw go to scan.
int Probe(mpg123_handle *handle, const mpg123_frameinfo &first, const std::vector<off_t> &before, TScan *scan,
          bool *isMpeg)
{
    *isMpeg = false;
    off_t expected = mpg123_framepos(handle);
    if (expected < 0)
        return mpg123_errcode(handle);
    for (off_t at : before)
        if (!scan->Add(at, first.rate, first.mode == MPG123_M_MONO ? 1 : 2, mpg123_spf(handle), first.framesize + 4))
            return MPG123_OUT_OF_MEM;
    if (!scan->Add(expected, first.rate, first.mode == MPG123_M_MONO ? 1 : 2, mpg123_spf(handle),
                   first.framesize + 4))
        return MPG123_OUT_OF_MEM;
    expected += first.framesize;
    for (int i = 1; i < ProbeFrames; ++i) {
        int rc = mpg123_framebyframe_next(handle);
        if (rc == MPG123_DONE) {
            *isMpeg = true;
            return MPG123_OK;
        }
        if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT)
            return MPG123_OK;  // a parse error: not MPEG, isMpeg stays false
        mpg123_frameinfo info;
        if (mpg123_info(handle, &info) != MPG123_OK)
            return mpg123_errcode(handle);
        off_t at = mpg123_framepos(handle);
        if (at < 0)
            return mpg123_errcode(handle);
        if (at != expected)
            return MPG123_OK;
        if (!scan->Add(at, info.rate, info.mode == MPG123_M_MONO ? 1 : 2, mpg123_spf(handle), info.framesize + 4))
            return MPG123_OUT_OF_MEM;
        expected = at + info.framesize;
    }
    *isMpeg = true;
    return MPG123_OK;
}

} // namespace unpacker
