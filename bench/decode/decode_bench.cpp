// Decoding through Feeder and Unpacker against libmpg123 on its own; the
// whole chain's instructions under callgrind beside `mpg123 -t`; opening
// long, tagless and joined files with their exact length, and seeking in
// them and in files whose tags claim more than they hold. Prints figures,
// never fails on time. The long files (about 1.4 GB in all) are made once
// and kept in the build folder.

#include "Audio.h"
#include "support/PluginChain.h"
#include "support/Sinad.h"

#include <benchmark/benchmark.h>
#include <mpg123.h>
#include <valgrind/callgrind.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

const std::string AudioDir = DECODE_BENCH_DIR;
const std::string DecodeFile = AudioDir + "/decode-60s-192k.mp3";
const std::string LongFile = AudioDir + "/long-600s-320k.mp3";
const std::string TaggedHours = AudioDir + "/tagged-3h-128k.mp3";
const std::string PieceFile = AudioDir + "/piece-180s-320k-tagless.mp3";
const std::string TaglessHours = AudioDir + "/tagless-3h-320k.mp3";
const std::string JoinPiece = AudioDir + "/piece-180s-128k.mp3";
const std::string JoinedFile = AudioDir + "/joined-250x180s-128k.mp3";
// An audiobook's worth of the smallest frames: 30 hours, 4.5 million frames.
const std::string SmallPiece = AudioDir + "/piece-60s-24k-8k-tagless.mp3";
const std::string TaglessSmallFrames = AudioDir + "/tagless-30h-24k-8k.mp3";
const std::string Cbr320File = AudioDir + "/chain-20s-320k.mp3";
const std::string VbrFile = AudioDir + "/chain-20s-vbr.mp3";
// The 10-minute file, its tag claiming four times its frames; and with as
// many bytes of zeros after its audio, counted as frames by a Xing tag.
const std::string ClaimsFourTimes = AudioDir + "/claims-4x-600s-320k.mp3";
const std::string ClaimsZeros = AudioDir + "/claims-zeros-600s-320k.mp3";

// Counts the bytes the decoder reads through the reader: the reader's
// record is reached through a proxy record in between.
struct TCountingSource {
    // Stands in for the reader's record as the decoder's source; its Instance leads back to this
    // object.
    TPluginRecord Proxy{};
    // Points into the chain, which therefore has to outlive this object.
    TPluginRecord *Real = nullptr;
    // Bytes delivered, not places covered: what is read again after a seek counts again.
    int64_t Bytes = 0;

    static TCountingSource *Of(TPluginRecord *self) { return static_cast<TCountingSource *>(self->Instance); }
    static void Sync(TPluginRecord *self) { self->ErrorCode = Of(self)->Real->ErrorCode; }
    static int32_t TP_CALL Open(TPluginRecord *self)
    {
        // A closed copy of this record, as the decoder opens to read on its
        // own, counts nothing and opens nothing.
        if (!Of(self))
            return 0;
        int32_t rc = Of(self)->Real->OpenStream(Of(self)->Real);
        Sync(self);
        return rc;
    }
    static void TP_CALL Close(TPluginRecord *self) { Of(self)->Real->CloseStream(Of(self)->Real); }
    static int32_t TP_CALL Read(TPluginRecord *self, void *buffer, int32_t size)
    {
        int32_t got = Of(self)->Real->ChainRead(Of(self)->Real, buffer, size);
        if (got > 0)
            Of(self)->Bytes += got;
        Sync(self);
        return got;
    }
    static int64_t TP_CALL Seek(TPluginRecord *self, int64_t offset, int32_t whence)
    {
        int64_t at = Of(self)->Real->ChainSeek(Of(self)->Real, offset, whence);
        Sync(self);
        return at;
    }
    static const char *TP_CALL Error(TPluginRecord *self) { return Of(self)->Real->GetErrorText(Of(self)->Real); }

    // Copies the reader's record whole, then puts the counting functions in place. It has to be
    // built before the chain is opened, or the open would go uncounted. The decoder and Proxy keep
    // addresses inside this object, so it must not be copied or moved while in use.
    explicit TCountingSource(TChain &chain) : Real(&chain.Reader)
    {
        // A snapshot: what is set in the reader's record later does not show in Proxy, but the
        // forwarded calls still find it through Real.
        Proxy = chain.Reader;
        Proxy.Instance = this;
        Proxy.OpenStream = Open;
        Proxy.CloseStream = Close;
        Proxy.ChainRead = Read;
        Proxy.ChainSeek = Seek;
        Proxy.GetErrorText = Error;
        chain.Decoder.Source = &Proxy;
    }
};

// 4096 frames of 16-bit stereo. Both decoding benchmarks read in this size, so the number of calls
// does not tilt the comparison.
constexpr int32_t ChunkBytes = 16384;

void BM_DecodeThroughChain(benchmark::State &state)
{
    // Opened once, outside the timed loop: each iteration measures a rewind and a full decode, as
    // in the libmpg123 benchmark.
    TChain chain;
    if (!chain.Open(DecodeFile)) {
        state.SkipWithError("open failed");
        return;
    }
    std::vector<char> buffer(ChunkBytes);
    int64_t bytes = 0;
    for (auto _ : state) {
        chain.Decoder.SetPosition(&chain.Decoder, 0);
        for (;;) {
            int32_t got = chain.Decoder.ChainRead(&chain.Decoder, buffer.data(), ChunkBytes);
            // The end of the stream and an error both end the pass here.
            if (got <= 0)
                break;
            bytes += got;
        }
    }
    state.SetBytesProcessed(bytes);
}

void BM_DecodeLibmpg123Direct(benchmark::State &state)
{
    int fd = open(DecodeFile.c_str(), O_RDONLY | O_CLOEXEC);
    mpg123_handle *h = mpg123_new(nullptr, nullptr);
    if (fd < 0 || !h) {
        state.SkipWithError("open failed");
        return;
    }
    long rate = 0;
    int channels = 0, encoding = 0;
    // The output is pinned to 44100 Hz stereo 16-bit: the list of formats is emptied, then this
    // one is let in, before the open. mpg123_getformat reads ahead to the first frame, so that
    // this work falls outside the timing.
    if (mpg123_param(h, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0) != MPG123_OK
        || mpg123_format_none(h) != MPG123_OK
        || mpg123_format(h, 44100, MPG123_STEREO, MPG123_ENC_SIGNED_16) != MPG123_OK
        || mpg123_open_fd(h, fd) != MPG123_OK
        || mpg123_getformat(h, &rate, &channels, &encoding) != MPG123_OK) {
        state.SkipWithError("libmpg123 setup failed");
        return;
    }
    std::vector<unsigned char> buffer(ChunkBytes);
    int64_t bytes = 0;
    for (auto _ : state) {
        if (mpg123_seek(h, 0, SEEK_SET) < 0) {
            state.SkipWithError("seek failed");
            break;
        }
        for (;;) {
            size_t done = 0;
            int rc = mpg123_read(h, buffer.data(), buffer.size(), &done);
            // Counted before rc is tested, since the last read can hand over bytes together with
            // the end. A new format is merely an announcement, and decoding goes on.
            bytes += int64_t(done);
            if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT)
                break;
        }
    }
    state.SetBytesProcessed(bytes);
    mpg123_delete(h);
    // mpg123_open_fd leaves the descriptor with the caller, so it is closed here, after the handle
    // that reads from it is gone.
    close(fd);
}

void BM_OpenLongExactLength(benchmark::State &state)
{
    int32_t length = 0;
    for (auto _ : state) {
        // Built anew in each iteration, so the time covers setting up and taking down the chain
        // and closing the stream as well as the open.
        TChain chain;
        if (!chain.Open(LongFile)) {
            state.SkipWithError("open failed");
            break;
        }
        length = chain.Decoder.GetLength(&chain.Decoder);
        chain.Decoder.CloseStream(&chain.Decoder);
    }
    state.counters["frames"] = double(length);
}

// One open of path per iteration; the counters say how much of the file
// the open read and the length it found.
void OpenOnce(benchmark::State &state, const std::string &path)
{
    // Reads the file through once beforehand, so that the first iteration does not wait for the
    // disk.
    Warm(path);
    int64_t read = 0;
    double length = 0;
    for (auto _ : state) {
        TChain chain;
        // Has to come between the chain and its Open: it replaces the decoder's source, and the
        // bytes read while opening are the point.
        TCountingSource counting(chain);
        if (!chain.Open(path)) {
            state.SkipWithError(chain.Decoder.ErrorCode ? chain.Decoder.GetErrorText(&chain.Decoder) : "open failed");
            break;
        }
        // In frames, whatever the unit of a long stream's positions.
        const TPluginFormat *format = chain.Decoder.GetFormat(&chain.Decoder);
        // Converted to double before multiplying. A length of 108000000 with Rate 1000 and
        // SampleRate 44100 gives 4762800000 frames, which a double holds exactly and an int32_t
        // could not.
        length = double(chain.Decoder.GetLength(&chain.Decoder)) * format->SampleRate / format->Rate;
        // Taken before the close, so that just the open and the length are counted. Each iteration
        // has a fresh counter, and the last one's figure is reported.
        read = counting.Bytes;
        chain.Decoder.CloseStream(&chain.Decoder);
    }
    state.counters["frames"] = length;
    // 1.0 means as many bytes as the file has, a small fraction that most of it was skipped;
    // rereading can push it above 1.
    state.counters["passes"] = double(read) / double(std::filesystem::file_size(path));
}

// main looks results up by these function names. A renamed benchmark still runs, but its line
// drops out of the summary until the name is changed there too.
void BM_OpenTagged10min(benchmark::State &state) { OpenOnce(state, LongFile); }
void BM_OpenTagged3h(benchmark::State &state) { OpenOnce(state, TaggedHours); }
void BM_OpenTagless3h(benchmark::State &state) { OpenOnce(state, TaglessHours); }
void BM_OpenJoined720MB(benchmark::State &state) { OpenOnce(state, JoinedFile); }
void BM_OpenTagless30hSmallFrames(benchmark::State &state) { OpenOnce(state, TaglessSmallFrames); }

// libmpg123's own exact count of the tagless file, for comparison.
void BM_ScanTagless3hLibmpg123(benchmark::State &state)
{
    Warm(TaglessHours);
    off_t length = 0;
    for (auto _ : state) {
        mpg123_handle *h = mpg123_new(nullptr, nullptr);
        if (!h || mpg123_param(h, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0) != MPG123_OK
            || mpg123_open(h, TaglessHours.c_str()) != MPG123_OK || mpg123_scan(h) != MPG123_OK) {
            state.SkipWithError("libmpg123 scan failed");
            if (h)
                mpg123_delete(h);
            break;
        }
        // The length belongs to the handle, so it is fetched before the delete. Creating the
        // handle and opening the file are timed along with the scan, as they are for the chain.
        length = mpg123_length(h);
        mpg123_delete(h);
    }
    state.counters["frames"] = double(length);
}

// Seeks to places spread over the file, each followed by one read; the
// time is per seek. The first seeks of a fresh open are the slow ones where
// an index is built as they go, so each iteration opens afresh.
void SeekIn(benchmark::State &state, const std::string &path)
{
    Warm(path);
    std::vector<char> buffer(ChunkBytes);
    int64_t n = 0;
    for (auto _ : state) {
        // The open and the choice of target are kept out of the time; the clock runs again from
        // just before the seek.
        state.PauseTiming();
        TChain chain;
        if (!chain.Open(path)) {
            state.SkipWithError("open failed");
            break;
        }
        const int32_t length = chain.Decoder.GetLength(&chain.Decoder);
        // Targets lie in the second half, in thousandths of the length: n = 0 gives 500, n = 1
        // gives 500 + 7919 % 500 = 919, n = 2 gives 838. The product is formed in 64 bits, as a
        // length near two billion times 919 overflows 32.
        const int32_t target = int32_t((int64_t(length) * (500 + (n * 7919) % 500)) / 1000);
        ++n;
        state.ResumeTiming();
        chain.Decoder.SetPosition(&chain.Decoder, target);
        // The read belongs to the measurement: work that a seek puts off until data is wanted is
        // paid for here.
        if (chain.Decoder.ErrorCode || chain.Decoder.ChainRead(&chain.Decoder, buffer.data(), ChunkBytes) <= 0) {
            state.SkipWithError("seek failed");
            break;
        }
    }
}

void BM_FirstSeekTagged3h(benchmark::State &state) { SeekIn(state, TaggedHours); }
void BM_FirstSeekTagClaimsFourTimes(benchmark::State &state) { SeekIn(state, ClaimsFourTimes); }
void BM_FirstSeekTagCountsZeros(benchmark::State &state) { SeekIn(state, ClaimsZeros); }
void BM_FirstSeekJoined720MB(benchmark::State &state) { SeekIn(state, JoinedFile); }

void BM_SeekJoined720MB(benchmark::State &state)
{
    Warm(JoinedFile);
    // One open serves all the seeks, unlike in SeekIn, so whatever the decoder keeps from earlier
    // seeks helps the later ones.
    TChain chain;
    if (!chain.Open(JoinedFile)) {
        state.SkipWithError("open failed");
        return;
    }
    const int32_t length = chain.Decoder.GetLength(&chain.Decoder);
    std::vector<char> buffer(ChunkBytes);
    int64_t n = 0;
    for (auto _ : state) {
        // Steps through the whole file in a scattered order: 0, 919, 838 thousandths and so on.
        // 7919 and 1000 share no factor, so a thousand seeks touch each thousandth once. The
        // highest is 999, which leaves audio behind the target for the read.
        const int32_t target = int32_t((int64_t(length) * ((n * 7919) % 1000)) / 1000);
        ++n;
        chain.Decoder.SetPosition(&chain.Decoder, target);
        if (chain.Decoder.ErrorCode || chain.Decoder.ChainRead(&chain.Decoder, buffer.data(), ChunkBytes) <= 0) {
            state.SkipWithError("seek failed");
            break;
        }
    }
}

// The output of a command, as signed 16-bit samples.
std::vector<int16_t> Samples(const std::string &command)
{
    std::vector<int16_t> samples;
    // Neither a failed start nor the command's exit status is reported: a command that fails
    // before writing gives an empty vector, and the caller tests for that.
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return samples;
    int16_t chunk[8192];
    size_t got;
    while ((got = fread(chunk, sizeof chunk[0], sizeof chunk / sizeof chunk[0], pipe)) > 0)
        samples.insert(samples.end(), chunk, chunk + got);
    pclose(pipe);
    return samples;
}

// A 1 kHz tone at 24 kHz followed by a piece at 44.1 kHz: the tone is
// converted to 44.1 kHz. Its SINAD through our chain, through sox's
// "rate -v" from libmpg123's native decode, and at its own rate; and what
// libmpg123's own resampler gave before we converted with libsoxr.
void PrintConversionSinad()
{
    const std::string tone = AudioDir + "/tone-24k.mp3", other = AudioDir + "/other-44k.mp3";
    const std::string joined = AudioDir + "/tone-24k-then-44k.mp3";
    auto run = [](const std::string &command) { return std::system(command.c_str()) == 0; };
    // The joined file alone is tested, as it is made last, from the other two. Each && stops at
    // the first command that fails, so the join is not tried without both parts.
    if (!std::filesystem::exists(joined)
        && !(run("sox -R -D -n -r 24000 -c 2 -b 16 -t wav - synth 20 sine 1000 gain -6 2>/dev/null"
                 " | lame --quiet -b 160 --resample 24 - '" + tone + "'")
             && run("sox -R -D -n -r 44100 -c 2 -b 16 -t wav - synth 5 sine 300 gain -6 2>/dev/null"
                    " | lame --quiet -b 192 - '" + other + "'")
             && run("cat '" + tone + "' '" + other + "' > '" + joined + "'"))) {
        std::printf("could not make the rate-change audio\n");
        return;
    }
    // Decoded at the file's own rate, this shows what the encoding costs by itself and so how much
    // any conversion could reach.
    const std::vector<int16_t> native = Samples("mpg123 -q -s --gapless -e s16 '" + tone + "'");
    const std::vector<int16_t> viaSox = Samples("mpg123 -q -s --gapless -e s16 '" + tone
        + "' | sox -t raw -r 24000 -c 2 -e signed -b 16 - -t raw -e signed -b 16 - rate -v 44100");
    TChain chain;
    if (native.empty() || viaSox.empty() || !chain.Open(joined)) {
        std::printf("could not decode the rate-change audio\n");
        return;
    }
    // Holds the tone and then the other piece. The tone came first in the join, so the window
    // measured below lies within its 20 seconds.
    const std::vector<int16_t> ours = chain.ReadAll(16384);
    // libmpg123 alone, forced to 44.1 kHz: its NtoM resampler.
    std::vector<int16_t> ntom;
    if (mpg123_handle *h = mpg123_new(nullptr, nullptr)) {
        if (mpg123_param(h, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0) == MPG123_OK
            && mpg123_format_none(h) == MPG123_OK && mpg123_format(h, 44100, MPG123_STEREO, MPG123_ENC_SIGNED_16) == MPG123_OK
            && mpg123_open(h, tone.c_str()) == MPG123_OK) {
            std::vector<int16_t> chunk(8192);
            for (;;) {
                size_t done = 0;
                // The size asked for and done are in bytes while chunk counts samples, hence the
                // factor and the division by two.
                const int rc = mpg123_read(h, chunk.data(), chunk.size() * 2, &done);
                ntom.insert(ntom.end(), chunk.begin(), chunk.begin() + ptrdiff_t(done / 2));
                if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT)
                    break;
            }
        }
        mpg123_delete(h);
    }
    // One second in, for fifteen seconds: away from fades and the seam.
    auto at44 = [](const std::vector<int16_t> &pcm) {
        // The window ends at frame 16 * 44100 = 705600, so 1411200 interleaved samples are needed.
        // Anything shorter is given as 0.0 dB instead of being measured past its end.
        return pcm.size() >= 16 * 44100 * 2 ? Sinad(pcm, 2, 44100, 44100, 16 * 44100) : 0.0;
    };
    // The same seconds at the tone's own rate: 16 * 24000 * 2 = 768000 samples are needed.
    const double native24 = native.size() >= 16 * 24000 * 2 ? Sinad(native, 2, 24000, 24000, 16 * 24000) : 0.0;
    std::printf("SINAD of a 1 kHz tone, 24 kHz to 44.1 kHz: through Feeder+Unpacker (libsoxr) %.1f dB (goal >= 80),"
                " sox rate -v %.1f dB, libmpg123 NtoM %.1f dB, native at 24 kHz %.1f dB\n",
                at44(ours), at44(viaSox), at44(ntom), native24);
}

// One stream from OpenStream to CloseStream, as a slot plays it: through
// the whole chain into the Speaker's fast file sink ("chain"), or through
// Feeder and Unpacker alone, read as the Speaker reads ("decoder"). Under
// callgrind a dump ends each phase: start-up with the plug-ins loaded, the
// stream, then unloading and exit. Outside valgrind the dumps do nothing.
int OneStream(const std::string &mode, const std::string &file, const std::string &sink)
{
    // Set before the Speaker's plug-in is loaded, so that it finds the variables whenever it
    // looks.
    setenv("QUINTUNE_SPEAKER_SINK", sink.c_str(), 1);
    setenv("QUINTUNE_SPEAKER_SINK_FAST", "1", 1);
    const bool whole = mode == "chain";
    bool ok = false;
    {
        // The inner block makes the plug-ins unload before the function returns, so that this
        // falls into the last dump. The speaker is declared after the chain and so is destroyed
        // first, before the decoder that output names as its source.
        TChain chain;
        std::unique_ptr<TLoadedPlugin> speaker;
        TPluginRecord output{};
        if (whole) {
            speaker = std::make_unique<TLoadedPlugin>(TP_OUTPUT_FILE_NAME);
            speaker->Fill(output);
            // The pull runs backwards: output asks the decoder for samples, and the decoder asks
            // its own source for the file's bytes.
            output.Source = &chain.Decoder;
        }
        chain.FileName = file;
        // The record holds a bare pointer into the chain's string, so the string must not be
        // changed while the record is in use.
        chain.Reader.FileName = chain.FileName.c_str();
        // Callgrind writes the counters out and sets them to zero, so each dump holds its own
        // phase and not a running total.
        CALLGRIND_DUMP_STATS_AT("loaded");
        if (whole) {
            if (output.OpenStream(&output) != 0) {
                output.SetPosition(&output, 0);
                output.PlayStream(&output, 0, output.GetLength(&output));
                // Read before the close, so that the verdict is about the playing alone.
                ok = output.ErrorCode == 0;
                output.CloseStream(&output);
            }
        } else if (chain.Decoder.OpenStream(&chain.Decoder) != 0) {
            // 2048 frames of 16-bit stereo at a time.
            std::vector<char> buffer(2048 * 4);
            int32_t got;
            while ((got = chain.Decoder.ChainRead(&chain.Decoder, buffer.data(), int32_t(buffer.size()))) > 0) {
                benchmark::DoNotOptimize(buffer.data());
            }
            // Zero is the regular end of the stream; a negative result makes the run a failure.
            ok = got == 0;
            chain.Decoder.CloseStream(&chain.Decoder);
        }
        CALLGRIND_DUMP_STATS_AT("stream");
    }
    // Becomes the exit status of the process, by which PrintChainInstructions tells a failed run.
    return ok ? 0 : 1;
}

// The instruction total of each part of a callgrind run: the numbered
// dumps, then the one at exit.
std::vector<double> DumpTotals(const std::string &base)
{
    std::vector<double> totals;
    // Callgrind numbers the dumps a program asks for from 1 and writes the one at exit under the
    // bare name. OneStream asks for two and so gives three totals; a program that asks for none,
    // as mpg123, gives one.
    for (int part = 1;; ++part) {
        const std::string name = base + "." + std::to_string(part);
        if (!std::filesystem::exists(name))
            break;
        // The place is taken before the file is read, so a dump without a totals line counts as 0
        // and the later ones keep their positions.
        totals.push_back(0);
        std::ifstream in(name);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("totals:", 0) == 0)
                totals.back() = std::atof(line.c_str() + 7);
    }
    // Here a value is added only when the line is found. A run that left no final dump comes out
    // one short, and the caller notices by the size.
    std::ifstream in(base);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("totals:", 0) == 0)
            totals.push_back(std::atof(line.c_str() + 7));
    return totals;
}

// Instructions under callgrind: one stream through the chain, and through
// Feeder and Unpacker alone, each from OpenStream to CloseStream, beside
// the whole of `mpg123 -t` on the same file (its start-up included, about
// a million). The whole process of the chain is printed as well: loading
// the three plug-ins, which the host does once at start, binds neither
// libpulse nor SDL2 (each is loaded once its device is opened).
// `decode_bench --instructions` prints these figures alone.
void PrintChainInstructions()
{
    if (std::system("command -v valgrind >/dev/null && command -v mpg123 >/dev/null") != 0) {
        std::printf("chain instructions: skipped, valgrind or mpg123 is not installed\n");
        return;
    }
    std::error_code error;
    // Resolved here, since /proc/self/exe inside the command would name whichever process looks at
    // it, not this benchmark.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe", error).string();
    const std::string work = AudioDir + "/callgrind", sink = work + "/sink";
    // DumpTotals takes whatever numbered files it finds, so dumps left by an earlier run must go
    // first.
    std::filesystem::remove_all(work, error);
    std::filesystem::create_directories(sink, error);
    // Runs a command under callgrind and returns its totals by phase, or nothing if the run ended
    // with an error.
    auto callgrind = [&](const std::string &name, const std::string &command) {
        const std::string base = work + "/" + name + ".out";
        if (std::system(("valgrind -q --tool=callgrind --callgrind-out-file='" + base + "' " + command).c_str()) != 0)
            return std::vector<double>{};
        return DumpTotals(base);
    };
    std::printf("instructions under callgrind, one stream open to close, beside the whole of mpg123 -t:\n");
    for (const auto &[label, file] : {std::pair{"cbr320", Cbr320File}, std::pair{"VBR -V 2", VbrFile}}) {
        const std::vector<double> mpg = callgrind("mpg123", "mpg123 -q -t '" + file + "'");
        // These four arguments are the form main tests for; with any other number the child would
        // start the benchmarks itself.
        const std::vector<double> chain = callgrind("chain", "'" + self + "' --one-stream chain '" + file + "' '" + sink + "'");
        const std::vector<double> decoder = callgrind("decoder", "'" + self + "' --one-stream decoder '" + file + "' '" + sink + "'");
        // One total is expected from mpg123 and three from each run of our own: loaded, stream,
        // exit. The test for a positive count keeps the ratios below from dividing by zero.
        if (mpg.size() != 1 || chain.size() != 3 || decoder.size() != 3 || mpg[0] <= 0) {
            std::printf("  %s: a run under callgrind failed\n", label);
            continue;
        }
        // The ratio that has a goal uses chain[1], the stream alone, while process adds loading
        // and unloading. The Speaker's share is what the decoder's run lacks: 110 M against 99 M
        // would be 10 %.
        const double reference = mpg[0], process = chain[0] + chain[1] + chain[2];
        std::printf("  %-8s mpg123 -t %.1f M; the chain into the fast sink %.1f M: %.3f x (goal: at most 1.15 x);"
                    " Feeder+Unpacker alone %.1f M: %.3f x, so the Speaker and its sink %.1f %% of the chain;"
                    " the chain's whole process %.1f M: %.3f x, of which start-up and loading the plug-ins %.1f M\n",
                    label, reference / 1e6, chain[1] / 1e6, chain[1] / reference, decoder[1] / 1e6,
                    decoder[1] / reference, 100 * (chain[1] - decoder[1]) / chain[1], process / 1e6,
                    process / reference, chain[0] / 1e6);
    }
    std::filesystem::remove_all(work, error);
}

BENCHMARK(BM_DecodeThroughChain)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DecodeLibmpg123Direct)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_OpenLongExactLength)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_OpenTagged10min)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_OpenTagged3h)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_ScanTagless3hLibmpg123)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_OpenTagless3h)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_OpenJoined720MB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_OpenTagless30hSmallFrames)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_SeekJoined720MB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_FirstSeekTagged3h)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_FirstSeekJoined720MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_FirstSeekTagClaimsFourTimes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_FirstSeekTagCountsZeros)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// A copy of a lame file of MPEG-1 stereo whose Info tag counts factor
// times its frames, with zeros bytes of zeros after its audio; where there
// are zeros, the tag says "Xing" and counts them as frames of 320 kbit/s.
// Its byte count covers it all.
bool LyingCopy(const std::string &path, const std::string &from, uint32_t factor, size_t zeros)
{
    if (std::filesystem::exists(path))
        return true;
    std::ifstream in(from, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    constexpr size_t Tag = 4 + 32;
    if (bytes.size() < Tag + 16 || (memcmp(&bytes[Tag], "Info", 4) != 0 && memcmp(&bytes[Tag], "Xing", 4) != 0))
        return false;
    auto word = [&](size_t at) {
        uint32_t value = 0;
        for (size_t i = 0; i < 4; ++i)
            value = value << 8 | uint8_t(bytes[at + i]);
        return value;
    };
    auto put = [&](size_t at, uint32_t value) {
        for (size_t i = 0; i < 4; ++i)
            bytes[at + i] = char(value >> (24 - 8 * i));
    };
    bytes.resize(bytes.size() + zeros);
    if (zeros)
        memcpy(&bytes[Tag], "Xing", 4);
    put(Tag + 8, word(Tag + 8) * factor + uint32_t(zeros / 1045));
    put(Tag + 12, uint32_t(bytes.size()));
    std::ofstream out(path + ".part", std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    out.close();
    std::error_code error;
    std::filesystem::rename(path + ".part", path, error);
    return out && !error;
}

// Keeps the per-iteration times of each run for the summary.
class TSummary : public benchmark::ConsoleReporter {
public:
    // Notes the times on their way to the console. Aggregates and failed runs are passed over, so
    // a missing key means there is no figure, and with repetitions the last run stands.
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                // Keyed by the bare function name; the full name would carry suffixes for the
                // real-time and minimum-time settings. The adjusted times are in the benchmark's
                // own unit, milliseconds for each one registered here, which is why main prints
                // them as they are.
                CpuTime[run.run_name.function_name] = run.GetAdjustedCPUTime();
                RealTime[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> CpuTime, RealTime;
};

} // namespace

int main(int argc, char **argv)
{
    if (argc == 5 && std::string(argv[1]) == "--one-stream")
        return OneStream(argv[2], argv[3], argv[4]);
    // The instruction figures alone, on the two 20-second files: no long
    // files to make first.
    if (argc == 2 && std::string(argv[1]) == "--instructions") {
        if (!MakeAudio(Cbr320File, 20, "-b 320") || !MakeAudio(VbrFile, 20, "-V 2")) {
            std::fprintf(stderr, "could not make the audio with sox and lame\n");
            return 1;
        }
        PrintChainInstructions();
        return 0;
    }
    if (!MakeAudio(DecodeFile, 60, "-b 192") || !MakeAudio(LongFile, 600, "-b 320")
        || !MakeAudio(TaggedHours, 10800, "-b 128") || !MakeAudio(PieceFile, 180, "-t -b 320")
        || !JoinAudio(TaglessHours, PieceFile, 60) || !MakeAudio(JoinPiece, 180, "-b 128")
        || !JoinAudio(JoinedFile, JoinPiece, 250) || !MakeAudio(Cbr320File, 20, "-b 320")
        || !MakeAudio(VbrFile, 20, "-V 2") || !MakeAudio(SmallPiece, 60, "-t -b 8 -m m --resample 24")
        || !JoinAudio(TaglessSmallFrames, SmallPiece, 1800) || !LyingCopy(ClaimsFourTimes, LongFile, 4, 0)
        || !LyingCopy(ClaimsZeros, LongFile, 1, std::filesystem::file_size(LongFile))) {
        std::fprintf(stderr, "could not make the audio with sox and lame\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    TSummary summary;
    benchmark::RunSpecifiedBenchmarks(&summary);
    benchmark::Shutdown();

    auto &cpu = summary.CpuTime;
    if (cpu.count("BM_DecodeThroughChain") && cpu.count("BM_DecodeLibmpg123Direct"))
        std::printf("decode CPU-time ratio libmpg123 alone / through Feeder+Unpacker: %.3f (goal >= 0.98)\n",
                    cpu["BM_DecodeLibmpg123Direct"] / cpu["BM_DecodeThroughChain"]);
    if (summary.RealTime.count("BM_OpenLongExactLength"))
        std::printf("open of a 10-minute 320 kbit/s file with exact length: %.1f ms (goal <= 50 ms)\n",
                    summary.RealTime["BM_OpenLongExactLength"]);
    PrintConversionSinad();
    PrintChainInstructions();
    auto &real = summary.RealTime;
    auto figure = [&](const char *name, const char *what, const char *goal) {
        if (real.count(name))
            std::printf("%s: %.1f ms (goal %s)\n", what, real[name], goal);
    };
    figure("BM_OpenTagged10min", "open of a tagged 10-minute file", "<= 20 ms");
    figure("BM_OpenTagged3h", "open of a tagged 3-hour file", "<= 20 ms");
    figure("BM_ScanTagless3hLibmpg123", "mpg123_scan alone on the tagless 3-hour 320 kbit/s file", "for comparison");
    figure("BM_OpenTagless3h", "open of the tagless 3-hour 320 kbit/s file", "<= half of mpg123_scan");
    if (real.count("BM_OpenTagless3h") && real.count("BM_ScanTagless3hLibmpg123"))
        std::printf("open / mpg123_scan on the tagless 3-hour file: %.2f (goal <= 0.5)\n",
                    real["BM_OpenTagless3h"] / real["BM_ScanTagless3hLibmpg123"]);
    figure("BM_OpenJoined720MB", "open of 250 joined 3-minute files (720 MB)", "<= 300 ms");
    figure("BM_OpenTagless30hSmallFrames", "open of a tagless 30-hour file of 8 kbit/s frames (108 MB)", "<= 100 ms");
    figure("BM_SeekJoined720MB", "seek and first read in the joined 720 MB file", "<= 100 ms");
    figure("BM_FirstSeekTagged3h", "first seek after an open, in the second half of the tagged 3-hour file", "<= 100 ms");
    figure("BM_FirstSeekJoined720MB", "first seek after an open, in the second half of the joined 720 MB file",
           "<= 100 ms");
    return 0;
}
