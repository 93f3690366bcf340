#include "PendingAnswers.h"

void PendingAnswers::start(const std::function<void()>& enter, const Expired& expired)
{
    screenshots_.start(enter, [expired](int windowId, std::size_t count) { expired(windowId, {count, 0}); });
    pdfs_.start(enter, [expired](int windowId, std::size_t count) { expired(windowId, {0, count}); });
}

void PendingAnswers::close()
{
    screenshots_.close();
    pdfs_.close();
}

std::map<int, PendingAnswers::Counts> PendingAnswers::closeAndTakeAll()
{
    std::map<int, Counts> taken;
    for (const auto& waiting : screenshots_.closeAndTakeAll())
        taken[waiting.first].screenshots = waiting.second;
    for (const auto& waiting : pdfs_.closeAndTakeAll())
        taken[waiting.first].pdfs = waiting.second;
    return taken;
}
