// Helpers of the start-up tests: a recording message-box handler and an
// environment variable set for one test.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include "cstring.h"
#include "msgbox.h"

struct ShownBox {
    std::string text;
    UINT flags;
};

// Records every box and gives the set answer; removes itself at the end.
class MessageBoxRecorder {
public:
    explicit MessageBoxRecorder(int answer = 1) : m_answer(answer) {
        SetEngineMessageBoxHandler([this](const CString& text, UINT flags) {
            boxes.push_back({text.str(), flags});
            return m_answer;
        });
    }
    ~MessageBoxRecorder() { SetEngineMessageBoxHandler(nullptr); }
    MessageBoxRecorder(const MessageBoxRecorder&) = delete;
    MessageBoxRecorder& operator=(const MessageBoxRecorder&) = delete;

    void Answer(int answer) { m_answer = answer; }

    std::vector<ShownBox> boxes;

private:
    int m_answer;
};

// Sets (or, with nullptr, unsets) a variable and restores it at the end.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        if (const char* old = getenv(name)) m_old = old;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~ScopedEnv() {
        if (m_old) setenv(m_name.c_str(), m_old->c_str(), 1);
        else unsetenv(m_name.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};
