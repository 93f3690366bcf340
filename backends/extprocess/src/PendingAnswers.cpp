/*
 * Each call applies to both the screenshot and PDF trackers. closeAndOweAll merges the windows
 * each one reports into one set, so a window owed both kinds appears once.
 */
#include "PendingAnswers.h"

void PendingAnswers::start(const std::function<void()>& enter, const Owed& owed)
{
    screenshots_.startOwing(enter, std::string(), owed);
    pdfs_.startOwing(enter, std::string(), owed);
}

void PendingAnswers::close()
{
    screenshots_.close();
    pdfs_.close();
}

std::set<int> PendingAnswers::closeAndOweAll()
{
    std::set<int> windows;
    for (const int windowId : screenshots_.closeAndOweAll(std::string()))
        windows.insert(windowId);
    for (const int windowId : pdfs_.closeAndOweAll(std::string()))
        windows.insert(windowId);
    return windows;
}
