// The list of places a session factory tries in turn (fronts or name servers) and the position of
// the attempt in it. Attempts run on the shared connect thread, side by side with those of other
// managers; results go back to the factory.
#pragma once

#include "event/EventHandler.h"
#include "network/AttemptHandler.h"
#include "network/ClientBase.h"
#include "network/ServiceName.h"
#include "network/ToldFailures.h"
#include "platform/Random.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace varno_nkt {

class CChannel;
class CConnectReactor;
class CSessionFactory;

// Events between session factories and their connecter managers.
enum : int {
    MSG_CHANNEL_ACCEPTED = 0x41901,   // to the factory: id, the accepted channel
    MSG_CONNECT_RESULT = 0x41902,     // to the factory: the entry's id, the channel or null
    MSG_CONNECT_ENTRY = 0x41903,      // to the manager: the entry to try
    MSG_CONNECT_PASS_ENDED = 0x41904, // to the factory: the manager
    MSG_CONNECT_START = 0x41905,      // to the factory: begin a pass on its own thread
    MSG_CONNECT_DELIVER = 0x41906,    // to the factory: the manager holds a result
    MSG_FACTORY_STOP = 0x41907,       // to the factory: Stop on its own thread
    MSG_FREE_ENTRIES = 0x41908,       // to the manager: entries taken off its list
    MSG_MANAGER_DELETE = 0x41909,     // to the manager: delete it
};

struct TServiceEntry {
    TServiceEntry(const char* location, int entryId)
        : serviceName(location, false), channel(nullptr), id(entryId) {}

    CServiceName serviceName;
    // The channel connected through this entry and not yet lost; null while it may be tried.
    CChannel* channel;
    int32_t id;
};

class CConnecterManager : public CEventHandler, private CAttemptHandler::COwner {
public:
    CConnecterManager(CConnectReactor* connectReactor, CSessionFactory* factory);

    // Takes the entry. From any thread: an entry added while a pass runs is tried from the
    // pass's next attempt on.
    void AddServiceName(TServiceEntry* entry);
    void Clear();
    void Reset() { m_nCurrent = -1; }
    bool IsConnecting() const { return m_nCurrent != -1; }
    // Has the next entry without a channel tried; ends the pass when none is left. Returns the
    // new position, -1 at the end.
    int ConnectNext();
    void ConnectAll(bool random);
    // Moves the last entry to the front, steps times.
    void Rotate(int steps);
    // Rotates by a random number modulo the number of entries.
    void RotateRandom();
    // Makes the rotations repeatable: they draw on CRandom(seed) from here on.
    void SeedRandom(uint64_t seed);
    void SetChannel(CChannel* channel);
    // Frees every entry that holds the channel; true when one did. The channel has ended: a
    // reason it holds for the end is told as a failure of the entry's place.
    bool ClearChannel(CChannel* channel);
    // Frees the entries of a channel that is gone already; only its address is compared.
    bool ClearFreedChannel(const CChannel* channel);
    // ClearChannel, then the factory hears that the pass has ended.
    void OnChannelLost(CChannel* channel);

    int HandleEvent(int event, uint32_t parameter, void* pointer) override;

    int GetCount() const;
    TServiceEntry* GetEntry(int index) const;
    int GetCurrentIndex() const { return m_nCurrent; }

    // Takes the result the connect thread left for the factory; false when there is none.
    bool TakeResult(int* id, CChannel** channel);

    // Tells this manager's failures through the record of another, so that a place both try is
    // told once for the two. Before either makes its first attempt.
    void ShareToldFailures(const CConnecterManager& other) { m_told = other.m_told; }

    // Ends the manager in place of delete: a result still to come is closed and dropped, and the
    // manager is deleted on the connect thread, where an attempt of it still under way is closed.
    void Release();

protected:
    ~CConnecterManager() override;

private:
    struct TResult {
        int id;
        CChannel* channel;
    };

    void TryEntry(TServiceEntry* entry);
    void OnAttemptEnded(CAttemptHandler* handler) override;
    // Prints the failure unless it is what was printed last for the location.
    void TellFailure(const CServiceName& name, const TConnectFailure& failure);
    void TellEnd(const CServiceName& name, CChannel* channel);
    void Deliver(int id, CChannel* channel);
    // Entries may still be read by a queued attempt, so they are freed on the connect thread.
    void FreeEntriesLater(std::vector<TServiceEntry*>* entries);
    static void FreeEntries(std::vector<TServiceEntry*>* entries);

    void RotateLocked(size_t steps);

    CConnectReactor* m_pConnectReactor;
    // Application threads append; only the factory's thread removes, so an entry it found under
    // the lock stays valid for it after.
    mutable std::mutex m_entriesLock;
    std::vector<TServiceEntry*> m_entries;
    CRandom m_random;
    int32_t m_nCurrent;
    // The failure last printed per location, until a connection to it has ended well. Kept by
    // location rather than in the entries: a name server's answer replaces the entries on every
    // pass. Failed attempts tell it on the connect thread, ended connections on the factory's.
    // Shared with the managers that tell their failures as one.
    std::shared_ptr<CToldFailures> m_told;

    // The attempt under way or waiting for its turn; the connect thread's own.
    CAttemptHandler* m_pAttempt = nullptr;

    // Shared with the connect thread.
    std::mutex m_lock;
    std::condition_variable m_released;
    CSessionFactory* m_pFactory;
    bool m_bReleased;
    // The result the factory has not taken yet; at most one, for the factory asks for the next
    // attempt only once it has taken it.
    bool m_bPending;
    TResult m_pending;
};

} // namespace varno_nkt
