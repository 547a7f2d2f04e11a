// CStringList: the class library's list of texts, oldest first.
#pragma once

#include <list>

#include "cstring.h"

// Iteration through begin() and end() is read-only, so texts change place only through the members
// above.
class CStringList {
public:
    explicit CStringList(int blockSize = 10) { (void)blockSize; }
    virtual ~CStringList() = default;

    void AddTail(const CString& s) { m_items.push_back(s); }
    void AddHead(const CString& s) { m_items.push_front(s); }
    // The text is moved out before its node goes. The list must not be empty, since front() would
    // then be undefined; test IsEmpty() first.
    CString RemoveHead() {
        CString s = std::move(m_items.front());
        m_items.pop_front();
        return s;
    }
    const CString& GetHead() const { return m_items.front(); }
    bool IsEmpty() const { return m_items.empty(); }
    int GetCount() const { return static_cast<int>(m_items.size()); }
    void RemoveAll() { m_items.clear(); }

    auto begin() const { return m_items.begin(); }
    auto end() const { return m_items.end(); }

private:
    std::list<CString> m_items;
};
