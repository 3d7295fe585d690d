// Compiled for 32-bit Windows only: the record must keep the 124-byte
// layout of the original binary interface, with __stdcall entry points.
#include <tonepath/plugin.h>

#include <cstddef>
#include <type_traits>

// Each offset below is a field's word index times 4, so the checks only hold with 4-byte pointers:
// Name is word 3, 3 * 4 = 12, and the whole record is 31 words, 31 * 4 = 124.
static_assert(sizeof(void *) == 4, "built for a 32-bit target");
static_assert(sizeof(TPluginRecord) == 124, "124 bytes");
static_assert(offsetof(TPluginRecord, Name) == 12);
static_assert(offsetof(TPluginRecord, ChainTags) == 24);
static_assert(offsetof(TPluginRecord, ChainTagsKey) == 28);
static_assert(offsetof(TPluginRecord, FileName) == 32);
// Word 10, at offset 40, lies between this field and Source and is not pinned by name. Its size is
// still held, because Source must land on 44.
static_assert(offsetof(TPluginRecord, ReaderOption) == 36);
static_assert(offsetof(TPluginRecord, Source) == 44);
static_assert(offsetof(TPluginRecord, ErrorCode) == 52);
static_assert(offsetof(TPluginRecord, Opened) == 56);
static_assert(offsetof(TPluginRecord, OpenStream) == 64);
static_assert(offsetof(TPluginRecord, CloseStream) == 68);
static_assert(offsetof(TPluginRecord, GetFormat) == 72);
static_assert(offsetof(TPluginRecord, GetInfoText) == 76);
static_assert(offsetof(TPluginRecord, GetErrorText) == 80);
static_assert(offsetof(TPluginRecord, SetVolume) == 84);
static_assert(offsetof(TPluginRecord, GetLength) == 88);
static_assert(offsetof(TPluginRecord, GetPosition) == 92);
static_assert(offsetof(TPluginRecord, SetPosition) == 96);
static_assert(offsetof(TPluginRecord, PauseStream) == 100);
static_assert(offsetof(TPluginRecord, ResumeStream) == 104);
static_assert(offsetof(TPluginRecord, StopStream) == 108);
static_assert(offsetof(TPluginRecord, PlayStream) == 112);
static_assert(offsetof(TPluginRecord, Reserved29) == 116);
static_assert(offsetof(TPluginRecord, Reserved30) == 120);
// Both numbers must fill exactly one word here. ErrorCode at 52 plus 4 bytes reaches Opened at 56;
// a wider type would push every later entry point out of place.
static_assert(sizeof(TPluginRecord::ErrorCode) == 4 && sizeof(TPluginRecord::ReaderOption) == 4);

// __stdcall is part of a function type on this target, so these fail if
// the calling-convention macro is lost.
static_assert(std::is_same_v<TGetInfo, void(__stdcall *)(TPluginRecord *)>);
static_assert(std::is_same_v<TOpenStream, int32_t(__stdcall *)(TPluginRecord *)>);
static_assert(std::is_same_v<TGetInfoText, void(__stdcall *)(TPluginRecord *, char *, int32_t)>);
static_assert(std::is_same_v<TSetVolume, void(__stdcall *)(TPluginRecord *, int32_t, int32_t)>);
static_assert(std::is_same_v<TPlayStream, void(__stdcall *)(TPluginRecord *, int32_t, int32_t)>);
// The negative check proves that the two conventions are distinct types on this target. Where a
// compiler treats them as one, the positive checks above would pass even with the macro lost.
static_assert(!std::is_same_v<TOpenStream, int32_t(__cdecl *)(TPluginRecord *)>);

// Defining the export here makes the compiler check it against any declaration in the header. The
// extern "C" keeps C++ type encoding out of the exported name.
extern "C" __declspec(dllexport) void __stdcall GetInfo(TPluginRecord *record)
{
    record->Name = "layout check";
}
