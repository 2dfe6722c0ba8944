#pragma once
// Edits a message: new text, new notifications and new tags, by its author
// only. The text, the edit time (from the database clock), the editor, the
// rewritten references and the removal of what they no longer reference are
// committed together.

#include "messages/store/string_list.h"
#include "messages/store/task_change_message.h"
#include "messages/store/task_update_message_references.h"

class TaskUpdateMessage : public TaskChangeMessage {
public:
    // `editor` (SIP name) and `text` are copied; a null text stores NULL.
    TaskUpdateMessage(IDatabase* database, unsigned long long id, char const* editor, char const* text);

    // The new lists, filled before Start; each adds a copy unless null, empty
    // or an exact duplicate. Empty lists remove all notifications or tags.
    void AddNotification(char const* name) { notifies.AddUnique(name); }
    void AddTag(char const* name) { tags.AddUnique(name); }

    void DatabaseExecSQLResult(IDatabase* db, IDataSet* dataset) override;

private:
    void Change() override;
    void StepComplete(ITask* task) override;

    StringList notifies;
    StringList tags;
    std::string const text;
    bool const hasText;
    TaskGetObjectId editorLookup;
    TaskUpdateMessageReferences references;
};
