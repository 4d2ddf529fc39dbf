// The stages of a job handed to CUPS.
#include "server/handover.h"

#include <cstdio>

#include "server/jobstore.h"

namespace {

constexpr const char* kBegunWord = "begun";
constexpr const char* kHandedWord = "handed";
// The longest job-uuid read back ("urn:uuid:" and 36 characters, with room to spare).
constexpr int kMaxUuid = 63;

}  // namespace

std::string HandOverText(const HandOverNote& note)
{
    if (note.stage == HandOverStage::None)
        return "";
    return std::string(note.stage == HandOverStage::Begun ? kBegunWord : kHandedWord) + " " +
           std::to_string(note.job.number) + " " + note.job.uuid + "\n";
}

HandOverNote ParseHandOver(const std::string& text)
{
    char word[8] = {};
    char uuid[kMaxUuid + 1] = {};
    int number = 0;
    HandOverNote note;
    if (std::sscanf(text.c_str(), "%7s %d %63s", word, &number, uuid) != 3 || number <= 0)
        return note;
    const std::string stage = word;
    if (stage != kBegunWord && stage != kHandedWord)
        return note;
    note.stage = stage == kBegunWord ? HandOverStage::Begun : HandOverStage::Handed;
    note.job = {number, uuid};
    return note;
}

HandOverNote ReadHandOver(const std::string& path)
{
    return ParseHandOver(HandOverNoteText(path));
}

bool WriteHandOver(const std::string& path, const HandOverNote& note)
{
    return NoteHandOver(path, HandOverText(note));
}

HandOverStep NextHandOverStep(HandOverStage stage, CupsFate fate)
{
    if (stage == HandOverStage::None)
        return HandOverStep::HandOver;
    const bool handed = stage == HandOverStage::Handed;
    switch (fate) {
    case CupsFate::NoAnswer:
        return HandOverStep::AskLater;
    case CupsFate::Waiting:
        return HandOverStep::Keep;  // a begun job that cupsd waits to print did get its document
    case CupsFate::Held:
        return handed ? HandOverStep::Keep : HandOverStep::CancelThenHandOver;
    case CupsFate::Completed:
        return HandOverStep::Settle;
    case CupsFate::Ended:
        // Cancelled or aborted after vant handed it over: done with. Begun only: vant's own
        // cancel of the incomplete job, or cupsd gave up on it; either way it was not printed.
        return handed ? HandOverStep::Settle : HandOverStep::HandOver;
    case CupsFate::Gone:
        return HandOverStep::HandOver;
    }
    return HandOverStep::AskLater;
}
