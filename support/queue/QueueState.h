// QueueState: what an event queue reports to its consumer (GetState and Wait).
#pragma once

namespace Zentra::Analytics {

enum QueueState : int {
    QueueEmpty = 0,        // no elements, not quitting
    QueueHasMessages = 1,  // at least one element waiting
    QueueQuit = 2,         // Quit was called; takes precedence over elements
};

}  // namespace Zentra::Analytics
