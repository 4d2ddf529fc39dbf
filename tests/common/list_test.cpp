// The ring list: ring order, the head rules, the optional lock, and a ring of typed payloads.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "common/list.h"

namespace {

// The ring from the head along Next, and along Prev, as node numbers (Data holds the number).
std::vector<int> Ring(ListEntry* head, bool forward = true)
{
    std::vector<int> order;
    // An empty list gives an empty order, since there is no node to start from.
    if (head == nullptr)
        return order;
    ListEntry* node = head;
    // The body runs before the test because the walk starts on the head, which is also where it
    // ends. The cap of 100 makes a ring whose links never lead back to the head fail the
    // comparison instead of looping forever.
    do {
        order.push_back(static_cast<int>(reinterpret_cast<intptr_t>(node->Data)));
        node = forward ? node->Next : node->Prev;
    } while (node != head && order.size() < 100);
    return order;
}

// Node i carries the number i as its Data, cast to a pointer and never dereferenced; n[0] stays
// unused so that numbers and indexes agree.
struct Nodes {
    ListEntry n[4];
    Nodes()
    {
        for (int i = 1; i <= 3; ++i)
            n[i].Data = reinterpret_cast<void*>(static_cast<intptr_t>(i));
    }
};

int16_t Any(ListEntry*, void*)
{
    return 1;
}

// Accepts two nodes, so the result shows which of them the search reaches first.
int16_t OneOrTwo(ListEntry* entry, void*)
{
    intptr_t i = reinterpret_cast<intptr_t>(entry->Data);
    return i == 1 || i == 2;
}

int16_t IsData(ListEntry* entry, void* mdata)
{
    return entry->Data == mdata;
}

TEST(List, RingOrderAndHeadRules)
{
    Nodes nodes;
    ListEntry* head = nullptr;
    EXPECT_EQ(AddList(&head, &nodes.n[1], nullptr, nullptr), &nodes.n[1]);
    EXPECT_EQ(head, &nodes.n[1]);
    EXPECT_EQ(nodes.n[1].Next, &nodes.n[1]);
    EXPECT_EQ(nodes.n[1].Prev, &nodes.n[1]);
    EXPECT_EQ(ListLen(head, nullptr), 1);
    AddList(&head, &nodes.n[2], nullptr, nullptr);
    AddList(&head, &nodes.n[3], nullptr, nullptr);
    // Each added node becomes the head and sits between the newest and the oldest: 1, then 2 1,
    // then 3 1 2. Along Next the head is therefore followed by the oldest node, along Prev by the
    // next newest.
    EXPECT_EQ(Ring(head), (std::vector<int> {3, 1, 2}));
    EXPECT_EQ(Ring(head, false), (std::vector<int> {3, 2, 1}));
    EXPECT_EQ(ListLen(head, nullptr), 3);

    EXPECT_EQ(SearchList(head, nullptr, nullptr, Any), &nodes.n[3]);
    // From head 3 the search goes 3, 1, 2, so node 1 is met before node 2.
    EXPECT_EQ(SearchList(head, nullptr, nullptr, OneOrTwo), &nodes.n[1]);
    // Without a Match function the head itself is the answer.
    EXPECT_EQ(SearchList(head, nullptr, nullptr, nullptr), &nodes.n[3]);
    EXPECT_EQ(SearchList(head, reinterpret_cast<void*>(intptr_t {2}), nullptr, IsData), &nodes.n[2]);
    EXPECT_EQ(SearchList(head, reinterpret_cast<void*>(intptr_t {9}), nullptr, IsData), nullptr);

    // Removing the head makes the oldest node the head.
    EXPECT_EQ(DelList(&head, &nodes.n[3], nullptr), &nodes.n[3]);
    EXPECT_EQ(head, &nodes.n[1]);
    EXPECT_EQ(Ring(head), (std::vector<int> {1, 2}));
    EXPECT_EQ(nodes.n[3].Next, nullptr);
    EXPECT_EQ(nodes.n[3].Prev, nullptr);
    // Node 2 is not the head, so the head stays at node 1.
    EXPECT_EQ(DelList(&head, &nodes.n[2], nullptr), &nodes.n[2]);
    EXPECT_EQ(Ring(head), (std::vector<int> {1}));
    EXPECT_EQ(DelList(&head, &nodes.n[1], nullptr), &nodes.n[1]);
    EXPECT_EQ(head, nullptr);
    EXPECT_EQ(nodes.n[1].Next, nullptr);

    EXPECT_EQ(DelList(&head, &nodes.n[1], nullptr), nullptr) << "empty list";
    EXPECT_EQ(DelList(&head, nullptr, nullptr), nullptr) << "null node";
    EXPECT_EQ(DelList(nullptr, &nodes.n[1], nullptr), nullptr) << "null head pointer";
    EXPECT_EQ(SearchList(nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(ListLen(nullptr, nullptr), 0);
}

// At file scope because the callbacks get no semaphore argument and must read its state
// themselves.
RamSemaphore sem;

// Records whether the lock was held while the list called back.
bool heldincallback = false;
void InitSeesLock(ListEntry*)
{
    heldincallback = sem.owned;
}
// Returning 0 for each node drives the search round the whole ring and out through its not-found
// path.
int16_t MatchSeesLock(ListEntry*, void*)
{
    heldincallback = sem.owned;
    return 0;
}

TEST(List, LockIsHeldDuringTheOperationAndReleasedOnEveryPath)
{
    Nodes nodes;
    ListEntry* head = nullptr;
    AddList(&head, &nodes.n[1], &sem, InitSeesLock);
    EXPECT_TRUE(heldincallback) << "InitEntry runs under the lock";
    EXPECT_FALSE(sem.owned);
    AddList(&head, &nodes.n[2], &sem, nullptr);
    // InitSeesLock left this true; without the reset the check after the search would pass even if
    // Match never ran.
    heldincallback = false;
    EXPECT_EQ(SearchList(head, nullptr, &sem, MatchSeesLock), nullptr);
    EXPECT_TRUE(heldincallback) << "Match runs under the lock";
    EXPECT_FALSE(sem.owned);
    EXPECT_EQ(SearchList(head, nullptr, &sem, Any), &nodes.n[2]);
    EXPECT_FALSE(sem.owned);
    EXPECT_EQ(ListLen(head, &sem), 2);
    EXPECT_FALSE(sem.owned);
    EXPECT_EQ(DelList(&head, &nodes.n[2], &sem), &nodes.n[2]);
    EXPECT_FALSE(sem.owned);

    // The empty and null cases return without asking for the lock: they finish while another
    // holder owns it.
    DosSemSet(&sem);
    ListEntry* empty = nullptr;
    // Runs on a second thread because a call that did ask for the lock would block, and this
    // thread must stay free to notice and release it.
    auto done = std::async(std::launch::async, [&] {
        return DelList(&empty, &nodes.n[1], &sem) == nullptr && DelList(&head, nullptr, &sem) == nullptr &&
               SearchList(nullptr, nullptr, &sem, nullptr) == nullptr && ListLen(nullptr, &sem) == 0;
    });
    // Bounded, not timed: a loaded machine may take its time to run the thread at all.
    bool finished = done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // Must come before get, which would otherwise wait forever for a blocked thread. Only the flag
    // taken earlier tells whether the calls finished while the lock was held.
    DosSemClear(&sem);
    EXPECT_TRUE(finished);
    EXPECT_TRUE(done.get());
}

using NameNode = ListNode<std::string>;

// Compares the text, not the address; mdata must point to a std::string.
int16_t HasName(NameNode* entry, void* mdata)
{
    return entry->Data == *static_cast<const std::string*>(mdata);
}

TEST(List, TypedPayloadsKeepTheRingRules)
{
    NameNode nodes[3];
    nodes[0].Data = "first";
    nodes[1].Data = "second";
    nodes[2].Data = "third";
    NameNode* head = nullptr;
    for (NameNode& node : nodes)
        AddList(&head, &node, nullptr, nullptr);
    EXPECT_EQ(head, &nodes[2]);
    EXPECT_EQ(head->Next, &nodes[0]) << "the head's Next is the oldest";
    EXPECT_EQ(ListLen(head, &sem), 3);
    std::string wanted = "second";
    EXPECT_EQ(SearchList(head, &wanted, &sem, HasName), &nodes[1]);
    wanted = "none";
    EXPECT_EQ(SearchList(head, &wanted, &sem, HasName), nullptr);
    EXPECT_FALSE(sem.owned);
    // The head's Next, the oldest node, takes over as head.
    EXPECT_EQ(DelList(&head, &nodes[2], nullptr), &nodes[2]);
    EXPECT_EQ(head, &nodes[0]);
    EXPECT_EQ(ListLen(head, nullptr), 2);
}

}  // namespace
