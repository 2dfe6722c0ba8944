#pragma once
// Lines from a descriptor (the PBX's standard input), read on the loop: a pipe,
// socket or terminal as its bytes arrive; a regular file or a device that the
// loop cannot wait on (such as /dev/null) whole, on the next loop turn. Each
// line goes to the user without its line end; the end of the input is
// reported once.

#include <string>

#include "runtime/iomux.h"

class ULineInput {
public:
    virtual ~ULineInput() {}
    virtual void LineInputLine(std::string const& line) = 0;
    virtual void LineInputEnded() = 0;
};

class LineInput : public UIoContext, public UIoExec {
public:
    // The user outlives the input.
    LineInput(IIoMux* iomux, ULineInput* user);
    ~LineInput() override;

    // Reads from a copy of `fd`; the caller keeps `fd`.
    void Start(int fd);

    void IoContextNotify(bool readable, bool writable) override;
    void IoExec(void* context) override;

private:
    // Reads what is there; true at the end of the input.
    bool ReadAvailable(int fd);
    void Deliver();

    IIoMux* const iomux;
    ULineInput* const user;
    std::string pending;  // bytes after the last line end
    std::string lines;    // whole lines read and not yet delivered
    bool ended = false;
};
