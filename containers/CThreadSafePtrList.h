#pragma once
#include <cstddef>
#include <list>

#include "platform/CriticalSection.h"

// A doubly linked list of untyped pointers, every operation atomic under the list's own lock.
// The list never owns what the pointers designate. An owner that iterates holds a lock of its
// own across the loop.
class CThreadSafePtrList {
public:
    // An element of the list; stays valid while its element is in the list (appending never
    // disturbs it). Empty when nothing is left.
    class Position {
    public:
        Position() = default;
        bool IsEmpty() const { return !m_bValid; }
        explicit operator bool() const { return m_bValid; }

    private:
        friend class CThreadSafePtrList;
        bool m_bValid = false;
        std::list<void*>::const_iterator m_itElement{};
    };

    // nBlockSize: kept for the owners' calls; the standard list allocates node by node.
    explicit CThreadSafePtrList(int nBlockSize = 10);
    virtual ~CThreadSafePtrList();
    CThreadSafePtrList(const CThreadSafePtrList&) = delete;
    CThreadSafePtrList& operator=(const CThreadSafePtrList&) = delete;

    // Appends after the last element; the new element's position, empty when memory ran out.
    Position AddTail(void* newElement);
    // The first element's position, empty when the list is empty.
    Position GetHeadPosition() const;
    // The element at the position; moves the position to the following element, or to empty
    // after the last. nullptr (position untouched) for an empty position.
    void* GetNext(Position& rPosition) const;

    size_t GetCount() const;
    bool IsEmpty() const;
    // Removes every element; positions taken before are void afterwards.
    void RemoveAll();

private:
    mutable keelway::platform::CriticalSection m_csList;
    std::list<void*> m_lstElements;
};
