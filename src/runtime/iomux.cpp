#include "runtime/iomux.h"

#include "runtime/assertion.h"
#include "runtime/debug.h"
#include "runtime/iomux_epoll.h"

IIoMux* IIoMux::Create(bool flag, unsigned int maxFds)
{
    IoMux* iomux = new IoMux(flag, maxFds);
    debug->SetIIoMux(iomux);
    return iomux;
}

UIoExec::UIoExec() : next(this), prev(this), anchors(nullptr), execContext(nullptr) {}

UIoExec::~UIoExec()
{
    CancelPending();
}

void UIoExec::LinkBefore(UIoExec* successor)
{
    next = successor;
    prev = successor->prev;
    prev->next = this;
    successor->prev = this;
}

void UIoExec::Unlink()
{
    prev->next = next;
    next->prev = prev;
    next = prev = this;
}

// Unlinking needs only the neighbours, so this works whether the requests sit
// in the loop's queue or in the list of the exec run in progress.
void UIoExec::CancelPending()
{
    Unlink();
    while (UIoExecAnchor* anchor = anchors) {
        anchors = anchor->chainNext;
        delete anchor;
    }
}

UIoExecAnchor::UIoExecAnchor(UIoExec* owner, void* context) : owner(owner), chainNext(nullptr)
{
    execContext = context;
    isAnchor = true;
}

void UIoExecAnchor::IoExec(void*)
{
    FATAL("UIoExec::IoExec not implemented");
}
