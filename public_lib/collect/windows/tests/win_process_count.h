#pragma once
// Test helper: counts the running processes that a predicate picks (-1 when
// no snapshot could be taken).
#include <windows.h>
// after windows.h
#include <tlhelp32.h>

template <class Pred>
int count_processes(Pred pick) {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) {
        return -1;
    }
    PROCESSENTRY32 e{};
    e.dwSize = sizeof e;
    int n = 0;
    for (BOOL ok = Process32First(snap, &e); ok; ok = Process32Next(snap, &e)) {
        n += pick(e) ? 1 : 0;
    }
    CloseHandle(snap);
    return n;
}
