// The request history of the status window: one heap line per URL, newest
// first. Changed and drawn only while csDraw is held.
#pragma once

class HistoryItem {
public:
    explicit HistoryItem(const char* text);
    ~HistoryItem();
    HistoryItem(const HistoryItem&) = delete;
    HistoryItem& operator=(const HistoryItem&) = delete;

    HistoryItem* next;  // the next older line
    HistoryItem* prev;  // the next newer line
    char* text;         // own copy, null when made without text

    static HistoryItem* first;  // newest
    static HistoryItem* last;   // oldest
    static int used;
};
