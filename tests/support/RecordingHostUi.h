#pragma once

#include "plugin/HostUi.h"

#include <mutex>
#include <ostream>
#include <string>
#include <vector>

// A box as the user would have seen it.
struct TRecordedBox {
    std::string Text;
    std::string Caption;
    TMessageIcon Icon;
    bool operator==(const TRecordedBox &) const = default;
};

inline std::ostream &operator<<(std::ostream &out, const TRecordedBox &box)
{
    return out << "{\"" << box.Text << "\", \"" << box.Caption << "\", "
               << (box.Icon == TMessageIcon::Error ? "error" : "information") << "}";
}

// Records boxes and the request to end; every box is closed at once.
class TRecordingHostUi : public THostUi {
public:
    void ShowMessage(std::string_view text, std::string_view caption, TMessageIcon icon) override
    {
        std::lock_guard guard(Lock);
        Boxes.push_back({std::string(text), std::string(caption), icon});
    }
    void Terminate() override { ++TerminateRequests; }

    std::vector<TRecordedBox> Boxes;
    int TerminateRequests = 0;
    std::mutex Lock;
};
