// The open of a stream, step by step (see Open.h).
//
// It runs on the window's thread, so it reads the file once at most: not
// at all past the first frames where a LAME/Xing/Info tag counts the whole
// file, only each piece's first frame where the tags of a joined file's
// pieces chain to its end, else one quick pass over the frame headers
// (libmpg123's own walk where the headers are not plain: damage, free
// format).

#include "Open.h"

#include "FrameWalk.h"
#include "Handles.h"
#include "RateConverter.h"
#include "ReaderIo.h"
#include "SeekIndex.h"
#include "Texts.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <new>
#include <utility>

namespace unpacker {

namespace {

// Whether libmpg123's count of the stream's samples (from a tag) is more
// than the bytes from the first audio frame on can hold: frames of the
// smallest size of its version and rate.
bool CountIsALie(const TOpening &open)
{
    const mpg123_frameinfo &first = open.First;
    const int64_t lowest = first.version == MPG123_1_0 ? 144 * 32000 / first.rate : 72 * 8000 / first.rate;
    return open.Told > 0 && open.SamplesPerFrame > 0 && lowest > 0
           && int64_t(open.Told) / open.SamplesPerFrame > (open.FileSize - open.FirstAudio) / lowest;
}

// A libmpg123 code to fail with: the handle's own where code names none.
TPluginWord MpgCode(const TUnpacker *unpacker, int code)
{
    if (code <= 0)
        code = unpacker && unpacker->Handle ? mpg123_errcode(unpacker->Handle) : MPG123_ERR;
    return code > 0 ? TPluginWord(code) : DecoderFailed;
}

// One encoder wrote the whole file and counted it: its count is exact and
// no scan is needed, where the bytes can hold it and end in frames. A tag
// counts frames of one rate: where the first frames already change it,
// the conversion needs every run and the index of a pass over the whole
// stream, whatever the tags say.
bool TagCountsWholeFile(TUnpacker *unpacker, const TOpening &open)
{
    const TTag &tag = open.Tag;
    TReaderBytes file(unpacker->Source);
    return !open.Scan.Mixed && tag.CoversFile && tag.CountFits && tag.Frames > 0 && open.Told >= 0
           && EndsInFrames(file, tag, open.First.layer, open.First.rate);
}

// The tag's count is the length. Seeks index the stream as they need it,
// as one piece (see IndexPiece), where its first frame's place is known.
void TakeTagCount(TUnpacker *unpacker, TOpening *open)
{
    open->Length = open->Told;
    open->Counted = true;
    open->Scan.MaxRate = open->Rate;
    open->Scan.MaxChannels = open->Channels;
    open->Scan.Index.clear();
    unsigned char header[4];
    if (!open->Placed || !ReadAt(unpacker->Source, open->FirstAudio, header, 4))
        return;
    try {
        unpacker->Pieces.push_back({open->FirstAudio, open->Tag.AudioEnd, 0, open->Tag.Frames, {}});
    } catch (const std::bad_alloc &) {
        return;
    }
    unpacker->PieceKind = header[1] & 0xFE;
    unpacker->PieceRate = header[2] & 0x0C;
}

// Joined from pieces whose tags chain to the end: their counts add up to
// what a pass over every header would count.
TPluginWord TakeChain(TUnpacker *unpacker, TOpening *open, std::vector<TPiece> pieces)
{
    TScan &scan = open->Scan;
    scan.Frames = pieces.back().FirstFrame + pieces.back().Frames;
    scan.Samples = scan.Frames * open->SamplesPerFrame;
    scan.MaxRate = open->Rate;
    scan.MaxChannels = open->Channels;
    scan.Index.clear();
    open->Length = open->Gapless.Length(scan.Samples);
    unsigned char header[4];
    if (!ReadAt(unpacker->Source, open->FirstAudio, header, 4))
        return DecoderFailed;
    unpacker->PieceKind = header[1] & 0xFE;
    unpacker->PieceRate = header[2] & 0x0C;
    unpacker->Pieces = std::move(pieces);
    open->Chained = true;
    return 0;
}

// A pass over every frame: our quick one over the headers where the stream
// is plain, else libmpg123's walk on the scanning handle. Its index is the
// seek index.
TPluginWord ScanEveryFrame(TUnpacker *unpacker, TOpening *open)
{
    TPluginRecord *source = unpacker->Source;
    open->Scanned = true;
    TScan quick;
    TReaderBytes file(source);
    if (open->Placed && WalkHeaders(file, open->FirstAudio, open->FileSize, &quick)) {
        open->Scan = std::move(quick);
    } else {
        if (source->ChainSeek(source, open->Resume, SEEK_SET) != open->Resume)
            return MpgCode(unpacker, MPG123_LSEEK_FAILED);
        mpg123_handle *h = unpacker->Handle;
        int rc = MPG123_OK;
        if ((rc = mpg123_param(h, MPG123_REMOVE_FLAGS, MPG123_NO_RESYNC, 0)) != MPG123_OK
            || (rc = WalkFrames(unpacker, h, &open->Scan)) != MPG123_OK)
            return MpgCode(unpacker, rc);
    }
    open->Length = open->Gapless.Length(open->Scan.Samples);
    // Where the first frames' places are not known, the index from the
    // first entry past them still holds for seeks; a converted stream
    // mends its first entry itself (see StartConverting).
    if (open->Placed || (!open->Scan.Mixed && open->AlreadyRead < ScanIndexStep)) {
        unpacker->Index = std::move(open->Scan.Index);
        unpacker->IndexFromStart = open->Placed;
    }
    unpacker->IndexStep = ScanIndexStep;
    return 0;
}

// Parts of another rate play through the converter, from our index.
TPluginWord StartConverting(TUnpacker *unpacker, TOpening *open)
{
    TScan &scan = open->Scan;
    unpacker->Converting = true;
    try {
        unpacker->IndexSamples = std::move(scan.IndexSamples);
        if (!open->Placed) {
            // Its conversion reads from our index: the first entry is
            // the first frame whose place is known.
            unpacker->Index = std::move(scan.Index);
            unpacker->Index.front() = open->Current;
            unpacker->IndexSamples.front() = int64_t(open->Before.size()) * open->SamplesPerFrame;
        }
        open->Length = LayOutSegments(unpacker, scan);
    } catch (const std::bad_alloc &) {
        return NoMemory;
    }
    if (!ConvertedSeek(unpacker, 0))
        return MpgCode(unpacker, unpacker->Handle ? mpg123_errcode(unpacker->Handle) : MPG123_ERR);
    return 0;
}

// Free format: every frame has the first one's size (libmpg123's frame size
// counts the header), but for padding.
void NoteFreeFormat(TUnpacker *unpacker, const TOpening &open)
{
    unsigned char header[4];
    if (!open.Placed || !ReadAt(unpacker->Source, open.FirstAudio, header, 4) || (header[2] >> 4) != 0)
        return;
    const int layer = 4 - ((header[1] >> 1) & 3);
    unpacker->FreeSize = int(open.First.framesize) - ((header[2] >> 1) & 1) * (layer == 1 ? 4 : 1);
    unpacker->FreeLayerII = layer == 2;
}

} // namespace

// The scanning handle: checks the stream, finds the format and the tag.
// Resync is off, so that it cannot skip over garbage to a chance header.
TPluginWord StartScanning(TUnpacker *unpacker, TOpening *open)
{
    int rc = MPG123_OK;
    mpg123_handle *h = unpacker->Handle = NewHandle(0, 0, &rc);
    if (!h)
        return MpgCode(unpacker, rc);
    if ((rc = mpg123_param(h, MPG123_ADD_FLAGS, MPG123_NO_RESYNC, 0)) != MPG123_OK
        || (rc = mpg123_open_handle(h, unpacker)) != MPG123_OK)
        return MpgCode(unpacker, rc);
    int encoding = 0;
    rc = mpg123_getformat(h, &open->Rate, &open->Channels, &encoding);
    if (rc != MPG123_OK)
        return unpacker->SourceFailed ? MpgCode(unpacker, rc) : TPluginWord(NotMpeg);
    if ((rc = mpg123_info(h, &open->First)) != MPG123_OK)
        return MpgCode(unpacker, rc);
    // The ID3v2 tag in front is read by now, the ID3v1 one at the end since the open.
    unpacker->Tags.Read(h);
    open->SamplesPerFrame = mpg123_spf(h);
    open->Told = mpg123_length(h);
    open->Current = mpg123_framepos(h);
    open->AlreadyRead = mpg123_tellframe(h);
    double ignored = 0;
    if (open->Current < 0 || open->AlreadyRead < 0
        || mpg123_getstate(h, MPG123_ENC_DELAY, &open->EncoderDelay, &ignored) != MPG123_OK
        || mpg123_getstate(h, MPG123_ENC_PADDING, &open->EncoderPadding, &ignored) != MPG123_OK)
        return MpgCode(unpacker, mpg123_errcode(h));
    return 0;
}

// libmpg123 may have read a frame or more past the first to find the
// format (it does in MPEG-2); the frames before the current one are found
// again by their headers. Where they cannot be found (free format), the
// frames still count but the stream goes without our index and our quick
// pass.
TPluginWord PlaceFirstFrames(TUnpacker *unpacker, TOpening *open)
{
    TPluginRecord *source = unpacker->Source;
    const off_t readerAt = off_t(source->ChainSeek(source, 0, SEEK_CUR));
    if (readerAt < 0)
        return DecoderFailed;
    TReaderBytes file(source);
    for (off_t k = open->AlreadyRead; k > 0; --k) {
        const int64_t at = FrameBefore(file, open->Current, k, open->First.layer, open->First.rate);
        open->Placed = open->Placed && at >= 0;
        open->Before.push_back(off_t(at >= 0 ? at : open->Current));
    }
    open->FirstAudio = open->Before.empty() ? open->Current : open->Before.front();
    if (source->ChainSeek(source, readerAt, SEEK_SET) != readerAt)
        return DecoderFailed;
    return 0;
}

// Whether the stream is MPEG audio (see Probe).
TPluginWord ProbeStart(TUnpacker *unpacker, TOpening *open)
{
    bool isMpeg = false;
    const int rc = Probe(unpacker->Handle, open->First, open->Before, &open->Scan, &isMpeg);
    if (rc != MPG123_OK)
        return MpgCode(unpacker, rc);
    return isMpeg ? 0 : TPluginWord(NotMpeg);
}

// The tag before the first audio frame, and the gapless cuts it makes. The
// rest of the file is read through the reader directly; the handle finds
// its place again through its own seek before it reads on.
TPluginWord ReadGaplessTag(TUnpacker *unpacker, TOpening *open)
{
    TPluginRecord *source = unpacker->Source;
    open->Resume = off_t(source->ChainSeek(source, 0, SEEK_CUR));
    open->FileSize = source->ChainSeek(source, 0, SEEK_END);
    if (open->Resume < 0 || open->FileSize < 0)
        return unpacker->SourceFailed ? DecoderFailed : NotMpeg;
    TReaderBytes file(source);
    TTag &tag = open->Tag;
    tag = ReadTag(file, open->FirstAudio, open->FileSize);
    // A count that lies, where the tag's frame is not found: the tag is kept
    // from the playing handle (see OpenFresh) and counts for nothing.
    if (!open->Placed && CountIsALie(*open))
        unpacker->HideTag = true;
    else if (!open->Placed && open->EncoderDelay >= 0 && open->EncoderPadding >= 0 && open->Told > 0) {
        // The tag's frame is not found either; what libmpg123 read of it
        // gives its frame count back.
        tag.Found = true;
        tag.Frames = (int64_t(open->Told) + open->EncoderDelay + DecoderDelay
                      + std::max<int64_t>(0, open->EncoderPadding - DecoderDelay))
                     / open->SamplesPerFrame;
    }
    // A frame count without an encoder's delay and padding (a Xing tag
    // without the encoder's extension): libmpg123 still cuts its own
    // decoder delay at the start.
    if (open->Placed && tag.Found && tag.Frames > 0 && (open->EncoderDelay < 0 || open->EncoderPadding < 0))
        open->EncoderDelay = open->EncoderPadding = 0;
    open->Gapless = TGapless(tag, open->EncoderDelay, open->EncoderPadding, open->SamplesPerFrame);
    return 0;
}

// The length, one of three ways: the tag's count, the chained tags of
// joined pieces, or a pass over every frame.
TPluginWord FindLength(TUnpacker *unpacker, TOpening *open)
{
    if (TagCountsWholeFile(unpacker, *open)) {
        TakeTagCount(unpacker, open);
        return 0;
    }
    std::vector<TPiece> pieces;
    TReaderBytes file(unpacker->Source);
    if (!open->Scan.Mixed && open->Placed && ReadChain(file, open->Tag, open->FirstAudio, &pieces))
        return TakeChain(unpacker, open, std::move(pieces));
    return ScanEveryFrame(unpacker, open);
}

// One output format for the whole stream, that loses nothing: the most
// channels and the highest rate anywhere in it.
void ChooseFormat(TUnpacker *unpacker, const TOpening &open)
{
    const TScan &scan = open.Scan;
    unpacker->Format.Channels = uint32_t(scan.MaxChannels);
    unpacker->Format.BitsPerSample = 16;
    unpacker->Format.Rate = uint32_t(scan.MaxRate);
    unpacker->Format.SampleRate = uint32_t(scan.MaxRate);
    unpacker->FrameBytes = scan.MaxChannels * 2;
}

// How seeks go: the frames they decode ahead of their target, and whether
// through libmpg123's own seek or our index.
void ChooseSeeks(TUnpacker *unpacker, const TOpening &open)
{
    const TScan &scan = open.Scan;
    NoteFreeFormat(unpacker, open);
    unpacker->Gapless = open.Gapless;
    unpacker->SamplesPerFrame = open.SamplesPerFrame;
    // Without a scan a VBR stream, or pieces of other bit rates, may hold
    // frames of the lowest bit rate.
    const mpg123_frameinfo &first = open.First;
    const int lowest = first.version == MPG123_1_0 ? int(144 * 32000 / first.rate) : int(72 * 8000 / first.rate);
    // A tag that claims more frames than the bytes after it can hold is
    // kept from the playing handle (see OpenAtStart).
    if (open.Placed && CountIsALie(open))
        unpacker->AudioStart = open.FirstAudio;
    unpacker->Preframes = PreframesFor(first, open.Scanned ? scan.MinSize
                                              : first.vbr != MPG123_CBR || open.Chained ? lowest
                                              : first.framesize + 4);
    // Every seek goes through our index where there is one: libmpg123's
    // own seeks lose count in a stream that goes on past its tagged track,
    // and go on with the synthesis where it stood (see SeekByFrames).
    unpacker->SeekByIndex = !scan.Mixed && (unpacker->Index.size() > 1 || !unpacker->Pieces.empty());
}

// The handle that plays, at the start: through the converter where the
// rate changes, else a fresh one (see OpenFresh).
TPluginWord StartPlayback(TUnpacker *unpacker, TOpening *open)
{
    if (open->Scan.Mixed)
        return StartConverting(unpacker, open);
    int rc = MPG123_OK;
    if (open->Length < 0 || (rc = OpenAtStart(unpacker)) != MPG123_OK)
        return MpgCode(unpacker, unpacker->Handle ? mpg123_errcode(unpacker->Handle) : rc);
    return 0;
}

// Where the length is the tag's count, no pass over the frames has built
// an index: one starts now, beside the playing (see TIndexPass), so that a
// far seek finds its place at once instead of walking the headers up to
// it. Where the first frames could not be placed, in free format (which
// the quick pass does not follow), or where none can start, seeks walk as
// far as they need (see IndexPiece).
void StartIndexPass(TUnpacker *unpacker, const TOpening &open)
{
    if (!open.Counted || !open.Placed || open.Scan.Mixed || unpacker->FreeSize > 0)
        return;
    unpacker->Pass = TIndexPass::Start(*unpacker->Source, open.FirstAudio, open.Tag.AudioEnd, open.Tag.Frames);
    unpacker->IndexStep = ScanIndexStep;
    unpacker->IndexFromStart = true;
    // Seeks go through its index as soon as it reaches them (see
    // SeekByFrames), as in a stream whose open built it.
    unpacker->SeekByIndex = unpacker->SeekByIndex || unpacker->Pass != nullptr;
}

// A count of frames too large for a position: a coarser unit, the fewest
// frames that divide the rate and bring it within range.
TPluginWord ChooseUnit(TUnpacker *unpacker, const TOpening &open)
{
    const TScan &scan = open.Scan;
    int64_t unit = 1;
    while (open.Length / unit > INT32_MAX || scan.MaxRate % unit != 0)
        if (++unit > scan.MaxRate)
            return TooLong;
    unpacker->Unit = unit;
    unpacker->Format.Rate = uint32_t(scan.MaxRate / unit);
    unpacker->Format.SampleRate = uint32_t(scan.MaxRate);
    return 0;
}

} // namespace unpacker
