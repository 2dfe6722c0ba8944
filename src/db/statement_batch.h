#pragma once
// A task that queues several statements in one loop may have one refused from
// within the call: a database shutting down answers a request at once with
// DatabaseError. The task holds such a failure until its loop has stopped and
// then reports it, once, after its last use of its own state (the report may
// delete the task). The statements after a refused one are not issued.

class StatementBatch {
public:
    void Begin()
    {
        open = true;
        refused = false;
    }
    // For DatabaseError: true when the failure is held for End.
    bool Hold()
    {
        if (open) refused = true;
        return open;
    }
    // False once a statement of the batch was refused.
    bool Going() const { return !refused; }
    // True when a statement was refused: the task reports its failure now.
    bool End()
    {
        open = false;
        return refused;
    }

private:
    bool open = false;
    bool refused = false;
};
