// The stages of a job handed to CUPS: what the printer does for each stage and each answer of
// cupsd, and the note kept beside the job, read back as written and refused when malformed.
#include <gtest/gtest.h>

#include "server/handover.h"

namespace {

using Fate = CupsFate;
using Stage = HandOverStage;
using Step = HandOverStep;

TEST(HandOver, EachStageAndAnswerOfCupsdLeadsToOneStep)
{
    struct Case {
        Stage stage;
        Fate fate;
        Step step;
    };
    const Case cases[] = {
        // Not handed over: handed over, whatever cupsd would say.
        {Stage::None, Fate::NoAnswer, Step::HandOver},
        // Begun: the document may not have arrived.
        {Stage::Begun, Fate::Waiting, Step::Keep},  // it did: cupsd waits to print it
        {Stage::Begun, Fate::Held, Step::CancelThenHandOver},  // still incoming
        {Stage::Begun, Fate::Completed, Step::Settle},
        {Stage::Begun, Fate::Ended, Step::HandOver},  // cancelled by vant, or given up: not printed
        {Stage::Begun, Fate::Gone, Step::HandOver},
        {Stage::Begun, Fate::NoAnswer, Step::AskLater},
        // Handed: cupsd has the whole document.
        {Stage::Handed, Fate::Waiting, Step::Keep},
        {Stage::Handed, Fate::Held, Step::Keep},  // held by someone: still cupsd's to print
        {Stage::Handed, Fate::Completed, Step::Settle},
        {Stage::Handed, Fate::Ended, Step::Settle},  // cancelled or aborted there: done with
        {Stage::Handed, Fate::Gone, Step::HandOver},  // a cupsd that lost it, or gave its number away
        {Stage::Handed, Fate::NoAnswer, Step::AskLater},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NextHandOverStep(c.stage, c.fate), c.step)
            << "stage " << static_cast<int>(c.stage) << ", fate " << static_cast<int>(c.fate);
}

TEST(HandOver, TheNoteIsReadBackAsWrittenAndAMalformedOneIsNoNote)
{
    const std::string uuid = "urn:uuid:8b1e35b4-7c52-3d6c-5a3a-0f2b9d2e6a11";
    for (Stage stage : {Stage::Begun, Stage::Handed}) {
        const HandOverNote note {stage, {4242, uuid}};
        const HandOverNote back = ParseHandOver(HandOverText(note));
        EXPECT_EQ(back.stage, stage);
        EXPECT_EQ(back.job.number, 4242);
        EXPECT_EQ(back.job.uuid, uuid);
    }
    EXPECT_EQ(HandOverText({}), "");
    for (const char* text : {"", "handed", "handed 12", "handed 0 urn:uuid:x", "handed -3 urn:uuid:x",
                             "printed 12 urn:uuid:x", "begun x urn:uuid:x"})
        EXPECT_EQ(ParseHandOver(text).stage, Stage::None) << text;
}

}  // namespace
