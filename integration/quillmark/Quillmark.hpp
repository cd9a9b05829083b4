#pragma once
// Quillmark: the store-references workflow action. Its work is the script it
// carries (never run here); it adds changeInputType, which makes the action
// accept and provide exactly one type and tells the workflow so.
// Threads: the main thread.

#include "automator/Action.hpp"

class Quillmark : public am::ScriptAction {
    FND_CLASS(Quillmark, am::ScriptAction)
public:
    /// Both "Types" become [type], the other entries stay, and
    /// "AMActionChangedAcceptsType" is posted with the object {"Action": UUID}.
    void changeInputType(const fnd::String& type);

    /// Made by the runner through the class record.
    Quillmark() = default;
};
