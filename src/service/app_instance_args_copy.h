#pragma once
// An instance's parameters that outlive the record they came from: every
// string is a heap copy (null stays null), freed with the copy. The manager's
// records live only as long as the message that carried them.

#include "service/args.h"

class AppInstanceArgsCopy : public AppInstanceArgs {
public:
    explicit AppInstanceArgsCopy(AppInstanceArgs const& args);
    AppInstanceArgsCopy(AppInstanceArgsCopy const&) = delete;
    AppInstanceArgsCopy& operator=(AppInstanceArgsCopy const&) = delete;
    ~AppInstanceArgsCopy();
};
