#pragma once

#include <string_view>

// How the plug-in and slot layers reach the user. The window implements it
// with Qt; tests implement it with a recorder.

enum class TMessageIcon { Error, Information };

class THostUi {
public:
    virtual ~THostUi() = default;

    // A modal box with an OK button. Returns once the user has closed it.
    // Callable from any thread; the texts are copied before it returns.
    virtual void ShowMessage(std::string_view text, std::string_view caption,
                             TMessageIcon icon) = 0;

    // Queues the request to end the program; the event loop ends when it
    // reaches it.
    virtual void Terminate() = 0;
};
