/*
 * tonepath/plugin.h: the binary interface between the player and its
 * plug-in libraries.
 *
 * A plug-in library plays one of three roles: a reader supplies the bytes of
 * a file, a decoder turns MPEG audio into PCM, an output plays the PCM. Each
 * library exports one C function, GetInfo, which fills a TPluginRecord. A
 * filled record is at once the plug-in's description and one independent
 * instance of it.
 *
 * The host fills one description record per role at start-up and one record
 * per role in each of its five playback slots. In a slot the records form a
 * chain: the output's Source is the slot's decoder record, the decoder's
 * Source is the slot's reader record. The host drives a chain only through
 * the output record; of the reader and decoder it reads names, errors, the
 * decoder's stream text and, of our family, its tags, and it writes the
 * file's path into the reader.
 *
 * The record is 31 consecutive words. A word is pointer-sized, so a field's
 * byte offset is its word index times the word size: 124 bytes on 32-bit
 * Windows, 248 on x86_64. 32-bit values live in the low part of their word
 * and are read through the word's own type.
 *
 * Rules the host keeps, which every plug-in may rely on:
 *  - it zero-fills a record before GetInfo and calls GetInfo before it
 *    stores anything into the record; the record is where it stays, with
 *    31 guard words right behind it, so GetInfo must write nothing beyond
 *    the record's 31 words;
 *  - it never moves a record while it is in use, and never calls an entry
 *    point of one record with another record;
 *  - it calls no entry point of a description record;
 *  - on an output record: OpenStream once per file; then any number of
 *    times SetPosition followed by GetLength and PlayStream, both on the
 *    slot's worker thread; PauseStream, ResumeStream, StopStream,
 *    GetPosition, GetFormat, GetLength and SetVolume at any time while a
 *    file is open, from the window's thread, also while PlayStream runs (so
 *    GetLength can come from both threads at once); StopStream and a wait
 *    for PlayStream to return before CloseStream; CloseStream before the
 *    next OpenStream;
 *  - after every successful OpenStream it sends SetVolume with the slot's
 *    current volume and balance;
 *  - while it waits for PlayStream to return after a StopStream, it calls
 *    StopStream again every 20 ms until the run has ended, so a stop that
 *    came before PlayStream began to listen still ends the run; an output
 *    should all the same latch a stop until the next SetPosition, as ours
 *    do (see "Our plug-in family"). A PlayStream that has not returned 2 s
 *    after the first StopStream is given up: the host calls none of that
 *    slot's records again, and ends the program without unloading;
 *  - OpenStream, CloseStream and SetPosition come from the window's thread
 *    while no PlayStream runs, with one exception: a Play click shortly
 *    after a seek may send SetPosition(0) while PlayStream runs;
 *  - a closed output can receive SetPosition, GetLength, PlayStream,
 *    PauseStream, ResumeStream and StopStream: after a failed OpenStream
 *    that set no ErrorCode the window's buttons stay as they were until its
 *    next 300 ms tick, and a click on one of them sends these. The output
 *    accepts them: PlayStream returns at once without playing, the others
 *    change nothing;
 *  - it reads ErrorCode (and then GetErrorText) right after OpenStream
 *    returns 0 and right after PlayStream returns: a plug-in sets both
 *    before the call returns;
 *  - no entry point ends an instance: after the last CloseStream the host
 *    frees the record's memory without telling the plug-in. A plug-in must
 *    therefore hold nothing allocated once its stream is closed;
 *  - at the end, after every slot's worker has ended and its stream is
 *    closed, it unloads the libraries in the reverse of their load order:
 *    the output, then the decoder, then the reader.
 *
 * What the host needs of StopStream: a running PlayStream returns within
 * 100 ms of it, also while paused; our family aims at 15 ms (99th
 * percentile). The window's thread is blocked until then.
 *
 * A record whose GetInfo leaves Name or any of the thirteen entry points
 * null, or writes into the guard words behind it, counts as a library that
 * failed to load; so does a description record whose Name has no
 * terminator within 256 bytes.
 *
 * One loaded copy of a library serves all of its records, up to five of
 * them playing at once on five threads: every bit of instance state lives in
 * the record or behind it, never in mutable statics.
 */
#ifndef TONEPATH_PLUGIN_H
#define TONEPATH_PLUGIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The three libraries' file names, searched for in this order: the
 * program's folder, the installed plug-in folder, then the platform's own
 * library search, never the current folder. */
#define TP_READER_FILE_NAME "Feeder.tpx"
#define TP_DECODER_FILE_NAME "Unpacker.tpx"
#define TP_OUTPUT_FILE_NAME "Speaker.tpx"

/* The value the host stores into ReaderOption of every reader record. */
#define TP_READER_OPTION 4194304

/* The size of the buffer the host passes to GetInfoText, terminator
 * included. */
#define TP_INFO_TEXT_SIZE 256

/* The calling convention of the system's own API. */
#if defined(_WIN32) && !defined(_WIN64)
#define TP_CALL __stdcall
#else
#define TP_CALL
#endif

/* Marks GetInfo as the library's export. */
#if defined(_WIN32)
#define TP_EXPORT __declspec(dllexport)
#else
#define TP_EXPORT __attribute__((visibility("default")))
#endif

/* One word of the record. */
typedef intptr_t TPluginWord;

typedef struct TPluginRecord TPluginRecord;

/*
 * The format record returned by GetFormat. The host reads only Rate, at
 * byte offset 8: the position units per second of the open stream. Our
 * family fills every field (see "Our plug-in family" below); SampleRate,
 * after the three the host knows, is the PCM's own rate, which differs
 * from Rate when a position unit is more than one frame. A plug-in outside
 * our family returns a record of the first three only: ours read
 * SampleRate only from our own decoder.
 * Ownership: the plug-in's; valid until the stream is closed.
 */
typedef struct TPluginFormat {
    uint32_t Channels;
    uint32_t BitsPerSample;
    uint32_t Rate;
    uint32_t SampleRate;
} TPluginFormat;

/* The thirteen entry points. Each takes the record it was read from. */
typedef int32_t (TP_CALL *TOpenStream)(TPluginRecord *self);
typedef void (TP_CALL *TCloseStream)(TPluginRecord *self);
typedef const TPluginFormat *(TP_CALL *TGetFormat)(TPluginRecord *self);
typedef void (TP_CALL *TGetInfoText)(TPluginRecord *self, char *buffer, int32_t size);
typedef const char *(TP_CALL *TGetErrorText)(TPluginRecord *self);
typedef void (TP_CALL *TSetVolume)(TPluginRecord *self, int32_t volume, int32_t balance);
typedef int32_t (TP_CALL *TGetLength)(TPluginRecord *self);
typedef int32_t (TP_CALL *TGetPosition)(TPluginRecord *self);
typedef void (TP_CALL *TSetPosition)(TPluginRecord *self, int32_t position);
typedef void (TP_CALL *TPauseStream)(TPluginRecord *self);
typedef void (TP_CALL *TResumeStream)(TPluginRecord *self);
typedef void (TP_CALL *TStopStream)(TPluginRecord *self);
typedef void (TP_CALL *TPlayStream)(TPluginRecord *self, int32_t zero, int32_t length);

/* The chain's own calls of our family, in words the host leaves alone. */
typedef int32_t (TP_CALL *TChainRead)(TPluginRecord *self, void *buffer, int32_t size);
typedef int64_t (TP_CALL *TChainSeek)(TPluginRecord *self, int64_t offset, int32_t whence);

/* Our family's tags of a decoder's open stream: see "Our plug-in family". */
typedef struct TPluginTags {
    const char *Title;
    const char *Artist;
    const char *Album;
    int32_t Track;
} TPluginTags;
typedef const TPluginTags *(TP_CALL *TChainTags)(TPluginRecord *self);

/* The value our decoder keeps in word 7 (ChainTagsKey) to say that word 6
 * is its ChainTags call: "QTAG" in ASCII, which fits a word of either size. */
#define TP_CHAIN_TAGS_KEY 0x51544147

/* The one export of every plug-in library, under the name "GetInfo". The
 * record is zero-filled; GetInfo fills at least Name and all thirteen
 * entry points. Its result is not looked at. */
typedef void (TP_CALL *TGetInfo)(TPluginRecord *record);
#define TP_GETINFO_EXPORT "GetInfo"

struct TPluginRecord {
    /* Words 0 to 2: the plug-in's. Our family keeps its instance state
     * behind Instance: allocated by OpenStream, freed by CloseStream (or by
     * a failing OpenStream), null while closed. */
    union { TPluginWord Reserved0; void *Instance; };
    TPluginWord Reserved1;
    TPluginWord Reserved2;

    /* Display name, set by GetInfo: at most 255 bytes, terminated.
     * Ownership: the plug-in's, static text valid while the library is
     * loaded. The host copies the description record's once, at load, and
     * shows the copy in the About box and as the caption of this plug-in's
     * error boxes. */
    const char *Name;

    /* Words 4 to 7: the plug-in's. Our family: the chain's own calls, and
     * in a decoder record the tags call with its key. */
    union { TPluginWord Reserved4; TChainRead ChainRead; };
    union { TPluginWord Reserved5; TChainSeek ChainSeek; };
    union { TPluginWord Reserved6; TChainTags ChainTags; };
    union { TPluginWord Reserved7; TPluginWord ChainTagsKey; };

    /* Reader record: the path of the file to open, stored by the host before
     * every open. Ownership: the host's; valid and unchanged until the next
     * open of the slot or the slot's end. Output record: 0. Decoder: unused. */
    const char *FileName;

    /* Reader record: TP_READER_OPTION (4194304), stored by the host after
     * GetInfo. Our reader takes it as its read-ahead size in bytes. */
    TPluginWord ReaderOption;

    TPluginWord Reserved10;

    /* Decoder record: the slot's reader; output record: the slot's decoder.
     * Set by the host after GetInfo, never in a reader record. */
    TPluginRecord *Source;

    TPluginWord Reserved12;

    /* Nonzero while the instance holds an error to report. The host tests it
     * against zero after a failed OpenStream and after each PlayStream, and
     * never clears it; a plug-in sets it together with its error text, both
     * before the call that failed returns. */
    TPluginWord ErrorCode;

    /* Nonzero while the instance has a stream open. Output: a file is open in
     * the slot. Decoder: GetInfoText has a text to give. */
    TPluginWord Opened;

    TPluginWord Reserved15;

    /* Output. Window's thread, nothing playing. Opens the reader's FileName
     * through the chain. Nonzero: success, and Opened is then nonzero. 0:
     * failure, reported only through the chain's ErrorCode words; the record
     * is left closed. */
    TOpenStream OpenStream;
    /* Output. Window's thread, nothing playing. Afterwards Opened is 0. */
    TCloseStream CloseStream;
    /* Output. Window's thread, any time while open, also while PlayStream
     * runs. */
    TGetFormat GetFormat;
    /* Decoder. Window's thread, also while the output plays. Writes a
     * terminated text of at most size bytes (the host passes
     * TP_INFO_TEXT_SIZE) about the open stream; the host terminates the
     * buffer again before reading it. */
    TGetInfoText GetInfoText;
    /* Reader, decoder, output. Any thread, after ErrorCode became nonzero.
     * Ownership: the plug-in's; valid at least until the host has shown it.
     * The host never uses it as a format string. */
    TGetErrorText GetErrorText;
    /* Output. Window's thread, any time while open, and after every
     * successful OpenStream. volume 0 (loudest) to -5000 (the quietest the host sends),
     * balance -10000 (left) to 10000 (right). Our family: hundredths of a
     * decibel, linear in decibels. The volume is the gain of both channels
     * (-5000 is -50 dB); a positive balance attenuates the left channel by
     * balance/100 dB, a negative one the right channel by -balance/100 dB. */
    TSetVolume SetVolume;
    /* Output. Length of the open stream in position units. From the
     * window's thread at any time, and from the worker just before each
     * PlayStream: the two can overlap. */
    TGetLength GetLength;
    /* Output. Current playback position in position units. Window's
     * thread, also while PlayStream runs. */
    TGetPosition GetPosition;
    /* Output. Moves the position; while no PlayStream runs, but for the one
     * exception above. */
    TSetPosition SetPosition;
    /* Output. Window's thread. Holds playback running inside PlayStream. */
    TPauseStream PauseStream;
    /* Output. Window's thread. Lets held playback go on. */
    TResumeStream ResumeStream;
    /* Output. Window's thread. Makes a running PlayStream return within
     * 100 ms, also while paused; harmless when nothing plays. The host may
     * call it again while it waits. */
    TStopStream StopStream;
    /* Output. The slot's worker thread. Plays from the current position and
     * returns at the end of the stream or after StopStream. zero is always 0;
     * length is what GetLength returned just before. */
    TPlayStream PlayStream;

    /* Words 29 and 30: the plug-in's. Our Speaker keeps in word 29 the
     * number of streams this record has written to the file sink (it names
     * the sink's files) and in word 30 the last SetVolume pair, packed, so
     * that a pair sent while closed applies at the next open. Both outlive
     * CloseStream; nothing in them is allocated. */
    TPluginWord Reserved29;
    TPluginWord Reserved30;
};

/*
 * Our plug-in family (Feeder, Unpacker, Speaker): the chain behind the host.
 *
 * Position units are sample frames of the decoded stream, and a format
 * record's Rate and SampleRate are both frames per second. A stream whose
 * frame count does not fit a signed 32-bit position counts in a coarser
 * unit instead: the fewest whole frames that divide the rate and bring the
 * count within range (2 for 30 hours at 24 kHz). Rate is then units per
 * second, SampleRate still frames per second, and Rate times the unit is
 * SampleRate. The length is the whole units of the stream; the frames of a
 * last partial unit play but are not counted.
 *
 * The output drives the chain, always on the thread the host called it on
 * (the window's thread for OpenStream, CloseStream and SetPosition while
 * stopped; the worker inside PlayStream, which also performs a SetPosition
 * that arrives while it plays). So the reader and decoder of a slot are
 * never entered by two threads at once, except for the decoder's
 * GetInfoText and Opened, which the host reads from the window's thread.
 *
 * A decoder may read the file on a thread of its own through a second
 * instance of its reader: a copy of the Source record with Instance,
 * Opened and ErrorCode zeroed, opened (in the decoder's OpenStream) and
 * closed (before the decoder's CloseStream returns) by the decoder alone.
 * A reader's instance state therefore lives behind Instance only, and its
 * OpenStream on such a copy opens the same FileName afresh or fails.
 *
 *   Output.OpenStream  -> Decoder.OpenStream -> Reader.OpenStream (FileName)
 *   Output.CloseStream -> Decoder.CloseStream -> Reader.CloseStream
 *   PlayStream loop    -> Decoder.ChainRead   -> Reader.ChainRead/ChainSeek
 *
 * Reader:
 *   OpenStream   opens Reader.FileName; ReaderOption is the read-ahead size.
 *   ChainRead    copies up to size bytes; returns the count, 0 at the end of
 *                the file, -1 on a read error (ErrorCode set).
 *   ChainSeek    offset/whence as lseek; returns the new offset or -1.
 *   CloseStream  closes the file.
 * Decoder:
 *   OpenStream   opens its Source and the MPEG stream; exact length known.
 *   GetFormat    the PCM it delivers: signed 16-bit native-endian,
 *                interleaved, Channels and SampleRate fixed for the whole
 *                stream: the most channels and the highest rate in it (a
 *                change mid-file is converted to them).
 *   GetLength    units in the stream; GetPosition the unit of the next frame
 *                ChainRead delivers; SetPosition seeks to the first frame
 *                of that unit exactly.
 *   ChainRead    whole frames into buffer; returns bytes, 0 at the end of
 *                the stream, -1 on an error (ErrorCode set).
   ChainTags    (word 6, valid only while word 7, ChainTagsKey, holds
 *                TP_CHAIN_TAGS_KEY; both set by GetInfo) the tags of the
 *                open stream, or null while closed. Title, Artist and
 *                Album are terminated UTF-8, never null, "" where the file
 *                has none; several artists are separated by a line feed,
 *                several values of the others by ", ". Track is the track
 *                number, 0 where none. Read
 *                from the file's ID3v2 tag, each field missing there from
 *                its ID3v1 tag (Latin-1). Ownership: the decoder's; fixed
 *                from OpenStream to CloseStream, so any thread may read
 *                them while the stream is open. Asked for by the host
 *                (window's thread, after the output's OpenStream) and by
 *                the output (to name its stream), the way the output reads
 *                the reader's FileName: a decoder whose word 7 holds
 *                anything else gives no tags, and its word 6 is never
 *                called.
 * Output:
 *   GetFormat    the decoder's format, played at its SampleRate;
 *                GetPosition the unit being heard.
 *   StopStream   latches: a PlayStream that runs, or that starts before the
 *                next SetPosition, returns at once. The host always calls
 *                SetPosition before it hands a run to the worker, so a stop
 *                given while the worker is still on its way into PlayStream
 *                is not lost, and a stale one does not cut the next run.
 *                The host repeats a stop while it waits, but the latch is
 *                what keeps such a stop from costing that wait.
 *   OpenStream   names the stream on a sound server after the decoder's
 *                tags (ChainTags), else the reader's FileName, unique among
 *                the process's open streams, from a table of the names
 *                taken that all its records share, under a lock, empty
 *                again once every stream is closed.
 *
 * Errors land on the record where they happen: a file that cannot be read
 * on the reader, a stream that is not MPEG audio on the decoder, a sound
 * device that cannot be opened on the output. A record does not copy an
 * error of its Source. Each OpenStream clears its own ErrorCode first, and
 * an error belongs to the run that had it: the output clears its own as
 * PlayStream begins, the decoder as SetPosition begins (the host seeks
 * before every run), the reader as each ChainRead begins.
 * Error texts are static text, valid as long as the library is loaded.
 */

/* The tags of a decoder's open stream where it is one of ours (its word 7
 * holds the key), else null. */
static inline const TPluginTags *TpChainTagsOf(TPluginRecord *decoder)
{
    if (decoder == NULL || decoder->ChainTagsKey != TP_CHAIN_TAGS_KEY || decoder->ChainTags == NULL)
        return NULL;
    return decoder->ChainTags(decoder);
}

#ifdef __cplusplus
}
#endif

/* Freeze the layout: size and every field's offset, word index times word
 * size. */
#define TP_WORD sizeof(TPluginWord)
#ifdef __cplusplus
#define TP_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define TP_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif
TP_STATIC_ASSERT(sizeof(void *) == sizeof(TPluginWord), "a word is pointer-sized");
TP_STATIC_ASSERT(sizeof(TPluginRecord) == 31 * TP_WORD, "31 words");
TP_STATIC_ASSERT(offsetof(TPluginRecord, Reserved0) == 0 * TP_WORD, "word 0");
TP_STATIC_ASSERT(offsetof(TPluginRecord, Instance) == 0 * TP_WORD, "word 0");
TP_STATIC_ASSERT(offsetof(TPluginRecord, Name) == 3 * TP_WORD, "Name");
TP_STATIC_ASSERT(offsetof(TPluginRecord, ChainRead) == 4 * TP_WORD, "ChainRead");
TP_STATIC_ASSERT(offsetof(TPluginRecord, ChainSeek) == 5 * TP_WORD, "ChainSeek");
TP_STATIC_ASSERT(offsetof(TPluginRecord, ChainTags) == 6 * TP_WORD, "ChainTags");
TP_STATIC_ASSERT(offsetof(TPluginRecord, ChainTagsKey) == 7 * TP_WORD, "ChainTagsKey");
TP_STATIC_ASSERT(offsetof(TPluginRecord, FileName) == 8 * TP_WORD, "FileName");
TP_STATIC_ASSERT(offsetof(TPluginRecord, ReaderOption) == 9 * TP_WORD, "ReaderOption");
TP_STATIC_ASSERT(offsetof(TPluginRecord, Source) == 11 * TP_WORD, "Source");
TP_STATIC_ASSERT(offsetof(TPluginRecord, ErrorCode) == 13 * TP_WORD, "ErrorCode");
TP_STATIC_ASSERT(offsetof(TPluginRecord, Opened) == 14 * TP_WORD, "Opened");
TP_STATIC_ASSERT(offsetof(TPluginRecord, OpenStream) == 16 * TP_WORD, "OpenStream");
TP_STATIC_ASSERT(offsetof(TPluginRecord, CloseStream) == 17 * TP_WORD, "CloseStream");
TP_STATIC_ASSERT(offsetof(TPluginRecord, GetFormat) == 18 * TP_WORD, "GetFormat");
TP_STATIC_ASSERT(offsetof(TPluginRecord, GetInfoText) == 19 * TP_WORD, "GetInfoText");
TP_STATIC_ASSERT(offsetof(TPluginRecord, GetErrorText) == 20 * TP_WORD, "GetErrorText");
TP_STATIC_ASSERT(offsetof(TPluginRecord, SetVolume) == 21 * TP_WORD, "SetVolume");
TP_STATIC_ASSERT(offsetof(TPluginRecord, GetLength) == 22 * TP_WORD, "GetLength");
TP_STATIC_ASSERT(offsetof(TPluginRecord, GetPosition) == 23 * TP_WORD, "GetPosition");
TP_STATIC_ASSERT(offsetof(TPluginRecord, SetPosition) == 24 * TP_WORD, "SetPosition");
TP_STATIC_ASSERT(offsetof(TPluginRecord, PauseStream) == 25 * TP_WORD, "PauseStream");
TP_STATIC_ASSERT(offsetof(TPluginRecord, ResumeStream) == 26 * TP_WORD, "ResumeStream");
TP_STATIC_ASSERT(offsetof(TPluginRecord, StopStream) == 27 * TP_WORD, "StopStream");
TP_STATIC_ASSERT(offsetof(TPluginRecord, PlayStream) == 28 * TP_WORD, "PlayStream");
TP_STATIC_ASSERT(offsetof(TPluginRecord, Reserved29) == 29 * TP_WORD, "word 29");
TP_STATIC_ASSERT(offsetof(TPluginRecord, Reserved30) == 30 * TP_WORD, "word 30");
TP_STATIC_ASSERT(offsetof(TPluginFormat, Rate) == 8, "format Rate at byte 8");
TP_STATIC_ASSERT(offsetof(TPluginFormat, SampleRate) == 12, "our family's SampleRate at byte 12");

#endif /* TONEPATH_PLUGIN_H */
