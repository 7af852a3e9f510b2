// The update run (engine/update_run.h): the plan, made before the first write, and its
// execution, pass 4. The bar runs from 0 to 4000: a thousand for each of the passes 1 to 3 (the
// write decisions and the guard move it within pass 3) and for pass 4.
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/delta_rebuild.h"
#include "engine/delta_records.h"
#include "engine/destination_preflight.h"
#include "engine/error_prompt.h"
#include "engine/file_digest.h"
#include "engine/full_path.h"
#include "engine/install_record.h"
#include "engine/list_names.h"
#include "engine/list_walk.h"
#include "engine/loose_file.h"
#include "engine/progress_throttle.h"
#include "engine/run_control.h"
#include "engine/run_host.h"
#include "engine/set_sources.h"
#include "engine/stop_text.h"
#include "engine/update_list.h"
#include "engine/update_run.h"
#include "engine/update_set_check.h"
#include "engine/version_guard.h"
#include "engine/write_plan.h"
#include "pack/pack_batch.h"
#include "pack/pack_entry_update.h"
#include "pack/pack_file.h"
#include "pack/pack_format.h"
#include "platform/last_error.h"
#include "platform/os_services.h"
#include "platform/own_file.h"
#include "base/path_text.h"

namespace {

constexpr int kProgressPerPass = 1000;
constexpr int kProgressEnd = 4000;

}  // namespace

class UpdateRun::Passes {
public:
    explicit Passes(RunHost& host) : m_host(host) {
        m_packs.CompactBeforeFirstWrite();
        m_packs.CountCommitsIn(&g_nUpdatedCount);
    }
    ~Passes() { BoundWritesTo(std::string()); }

    const RunPlan& Plan(bool sourcesOnly) {
        if (m_bPlanned) return m_plan;
        m_bPlanned = true;
        try {
            MakePlan(sourcesOnly);
        } catch (...) {
            // Memory running out on a hostile file, say: a stop like a cancelled entry.
            Stops(PlannedStop::Prompt, StopText(Stop::Cancelled));
        }
        return m_plan;
    }

    uint32_t Run() {
        try {
            g_bRunning = true;
            OpenPauseEvent();
            StartInstallLog();
            const RunPlan& plan = Plan(false);
            if (plan.stops) return StopWithText(plan.stop.text);
            return Execute();
        } catch (...) {
            return StopWith(Stop::Cancelled);
        }
    }

    const UpdateList& List() const { return m_list; }
    int SumFormat() const { return m_setCheck.Version(); }
    const GuardLine* DeltaRecord(int i) const {
        return size_t(i) < m_deltaRecords.size() ? m_deltaRecords[size_t(i)] : nullptr;
    }
    int64_t SourceSize(int i) const {
        if (size_t(i) >= m_sources.size() || !m_sources[size_t(i)].content.file) return -1;
        return int64_t{m_sources[size_t(i)].content.size};
    }

private:
    void Stops(PlannedStop::Kind kind, const std::string& text, int entry = -1, const std::string& file = std::string(),
               const std::string& packEntry = std::string()) {
        m_plan.stops = true;
        m_plan.stop.kind = kind;
        m_plan.stop.text = text;
        m_plan.stop.entry = entry;
        m_plan.stop.file = file;
        m_plan.stop.packEntry = packEntry;
    }

    // The steps of the plan, in the order of engine/update_run.h. Nothing here writes.
    void MakePlan(bool sourcesOnly) {
        m_folder = CutPathText(m_host.GetInstallFolderText(), kMaxFullPath);
        // Every write of the run stays inside the install folder, whatever links lead elsewhere.
        BoundWritesTo(m_folder);

        // 1, 2: "UpDate.sum" and "UpDate.sig" are read before the list; the list is parsed from
        // the bytes that were checked, read through the handle held until the run ends.
        std::string list;
        if (!m_setCheck.Prepare() || !m_setCheck.ReadList(&list))
            return Stops(PlannedStop::SetRefused, m_setCheck.StopText());
        if (!ParseUpdateList(list, &m_list)) return Stops(PlannedStop::ListRefused, StopText(Stop::ListFailed));
        // A delta without its records in "UpDate.sum" is a damaged set, whatever else it holds.
        if (!DeltasRecorded(m_list, m_setCheck.Version(), m_setCheck.Guards()))
            return Stops(PlannedStop::DeltaUnrecorded, DamagedUpdateSetText(kDigestFileName), -1, kDigestFileName);
        m_deltaRecords.assign(size_t(m_list.Count()), nullptr);
        for (int i = 0; i < m_list.Count(); ++i) m_deltaRecords[size_t(i)] = DeltaRecordOf(m_setCheck.Guards(), m_list[i]);
        m_plan.writes.assign(size_t(m_list.Count()), PlannedWrite::Nothing);
        m_host.SetProgressRange(0, kProgressEnd);
        m_host.SetProgressPos(0);
        m_host.SetProgressStep(1);

        // 3: sources.
        if (!CheckSources()) {
            if (m_setCheck.Failed()) return Stops(PlannedStop::SetRefused, m_setCheck.StopText());
            if (m_sourceOutcome == SetSources::Outcome::Cancelled)
                return Stops(PlannedStop::Prompt, StopText(Stop::Cancelled), m_failedAt);
            const ListEntry& entry = m_list[m_failedAt];
            CPackFile* pack = size_t(m_failedAt) < m_walkPacks.size() ? m_walkPacks[size_t(m_failedAt)] : nullptr;
            Stops(PlannedStop::SourceMissing, StopText(Stop::SourceMissing), m_failedAt, entry.SourceName());
            if (pack) m_plan.stop.sourcePack = pack->GetPath();
            return;
        }
        if (sourcesOnly) return;
        m_host.Flush();
        // 4: destinations.
        if (!CheckDestinations(2, [](const std::string& full) { return FileExists(full.c_str()); }, "RIDJ")) {
            Stops(PlannedStop::DestinationMissing, StopText(Stop::DestinationMissing), m_failedAt,
                  m_steps[size_t(m_failedAt)].fullPath);
            m_plan.stop.pathFits = m_steps[size_t(m_failedAt)].pathFits;
            return;
        }
        m_host.Flush();
        // 5: packs, the guard and the write decisions.
        if (!DecideWrites()) return;
        // A file of the set that was let go and is another file or other content now.
        if (m_setCheck.Failed()) return Stops(PlannedStop::SetRefused, m_setCheck.StopText());
        m_host.Flush();

        // 6: whatever else can be seen before the first write stops the run here, with nothing
        // changed.
        Preflight preflight = CheckBeforeApplying(m_host, m_packs, m_folder, m_steps, m_sourceSizes, HeldSource(),
                                                  m_heldPacks, m_setCheck.CopiesNeedChecking(), &m_writes,
                                                  m_setCheck.Active());
        m_plan.packGrowth = preflight.packGrowth;
        if (preflight.outcome == Preflight::Cancelled)
            return Stops(PlannedStop::Prompt, StopText(Stop::Cancelled), preflight.entry);
        if (preflight.outcome == Preflight::Damaged) return Stops(PlannedStop::DamagedPack, StopText(Stop::DamagedPack));
        if (preflight.outcome == Preflight::PackTooLarge)
            return Stops(PlannedStop::PackTooLarge, PreflightStopText(preflight), -1, preflight.pack);
        if (preflight.outcome == Preflight::ShortOfSpace) {
            Stops(PlannedStop::ShortOfSpace, PreflightStopText(preflight));
            m_plan.stop.shortBy = preflight.shortBy;
            return;
        }
        if (m_setCheck.Failed()) return Stops(PlannedStop::SetRefused, m_setCheck.StopText());
        m_writes = preflight.writes;
        for (size_t i = 0; i < m_writes.size(); ++i) {
            if (!m_writes[i] && ::Writes(m_plan.writes[i])) m_plan.writes[i] = PlannedWrite::Identical;
        }
    }

    // A file of the set let go after its check is opened again where it is read.
    SourceOpener HeldSource() {
        return [this](const WalkStep& step, CFileHandle&, ContentRef* content) {
            *content = m_sources[size_t(step.index)].content;
            return content->file != nullptr && m_setCheck.Reopen(content->file);
        };
    }

    // Pass 3: as it goes over each entry, the guard's lines for its destination are checked and
    // whether and how pass 4 will write it is decided, so that the bar moves while the
    // destinations are read: from the position before the entry towards the entry's own, the
    // guard's hashing in the first half, the comparison in the second. The guard's and the
    // plan's readers are closed before the check before the first write opens anything as a
    // writer. False with the stop.
    bool DecideWrites() {
        m_writes.assign(m_steps.size(), false);
        VersionGuard guard(
            m_host, m_packs, m_folder, m_setCheck.Guards(),
            [this](const GuardLine& line) {
                return std::find(m_deltaRecords.begin(), m_deltaRecords.end(), &line) != m_deltaRecords.end();
            },
            m_setCheck.EarlierSet());
        GuardCheck guarded;
        WritePlan plan(m_packs, HeldSource(), [this](const WalkStep& step) { return m_deltaRecords[size_t(step.index)]; });
        int within = -1;
        auto atEntry = [&](const WalkStep& step) {
            int i = step.index;
            int from = i > 0 ? Position(3, i - 1) : Position(2, int(m_steps.size()) - 1), to = Position(3, i);
            auto moveTo = [&](double part) {
                int at = from + int((to - from) * part);
                if (at > from && at < to && at > within) m_host.SetProgressPos(within = at);
            };
            // The ties to the set before this one, a share at each entry from the first on.
            guarded = guard.CheckTies(double(i + 1) / double(m_steps.size()), [&](double part) { moveTo(part / 2); });
            if (guarded.outcome != GuardCheck::Passed) return false;
            if (step.pathFits) {
                const std::string noEntry;
                guarded = guard.CheckFor(step.fullPath, KindOf(step.Letter()) == 'I' ? step.entry->entry : noEntry,
                                         [&](double part) { moveTo(part / 2); });
                if (guarded.outcome != GuardCheck::Passed) return false;
            }
            PlannedWrite write = plan.Decide(step, [&](double part) { moveTo(0.5 + part / 2); });
            m_plan.writes[size_t(i)] = write;
            m_writes[size_t(i)] = ::Writes(write);
            return true;
        };
        bool passed = CheckDestinations(3, [this](const std::string& full) { return CheckPack(full); }, "IJ", atEntry);
        int failedAt = m_failedAt;
        // First a set made for another version of the game, then the destinations themselves.
        if (passed && guarded.outcome == GuardCheck::Passed) guarded = guard.CheckRest();
        if (guarded.outcome == GuardCheck::Cancelled) {
            Stops(PlannedStop::Prompt, GuardStopText(guarded), passed ? -1 : failedAt);
            return false;
        }
        if (guarded.outcome != GuardCheck::Passed) {
            bool earlier = guarded.outcome == GuardCheck::EarlierSetMissing;
            Stops(earlier ? PlannedStop::EarlierSetMissing : PlannedStop::OtherVersion,
                  GuardStopText(guarded, NamesADeltaBase(m_steps, guarded.file, guarded.entry)), -1, guarded.file,
                  guarded.entry);
            m_plan.stop.earlierSet = guarded.earlierSet;
            return false;
        }
        if (!passed) {
            Stops(PlannedStop::DamagedPack, StopText(Stop::DamagedPack), failedAt, m_steps[size_t(failedAt)].fullPath);
            m_plan.stop.pathFits = m_steps[size_t(failedAt)].pathFits;
            return false;
        }
        // A delta over a base that an earlier entry of the list replaces cannot make its
        // content: the set contradicts itself, and nothing is written.
        int wrong = plan.WrongBase();
        if (wrong >= 0) {
            Stops(PlannedStop::WrongBase, DamagedUpdateSetText(m_sources[size_t(wrong)].setFile), wrong,
                  m_steps[size_t(wrong)].fullPath, m_list[wrong].letter == kPackDeltaLetter ? m_list[wrong].entry : std::string());
            return false;
        }
        return true;
    }

    // Pass 4: the plan executed.
    uint32_t Execute() {
        RecordFilesToCreate(FilesToCreate(), m_folder.c_str());
        m_inPlace.Plan(WritesInPlace());

        CountLaterPackEntries();
        int batchFirst = 0;  // the first entry of the open batch
        for (int i = 0; i <= m_list.Count(); ++i) {
            if (m_packs.PendingEntries() && BatchEndsBefore(i)) {
                Step step = CommitBatch();
                if (step == Step::Cancelled) return StopWith(Stop::Cancelled);
                if (step == Step::Redo) {
                    i = batchFirst - 1;
                    continue;
                }
            }
            if (i == m_list.Count()) break;
            if (!m_packs.PendingEntries()) batchFirst = i;
            // Held while the cancel question is open: the bar shows where the run stands.
            if (IsWorkerHeld()) m_host.Flush();
            WaitWhileHeld();
            if (g_Worker.m_bAbort) return StopWith(Stop::UserAbort);
            Step step = Apply(i);
            if (step == Step::Cancelled) return StopWith(Stop::Cancelled);
            if (step == Step::Damaged) return StopDamaged(i);
            if (step == Step::Redo) {
                i = batchFirst - 1;
                continue;
            }
            // An entry of a batch counts as done once its batch is committed.
            if (m_packs.PendingEntries())
                m_lastPending = i;
            else
                SetProgress(4, i);
        }
        m_inPlace.Finish();
        // The records of created files that waited for "Setup.log"; given up only by the user.
        WriteKeptInstallLog(m_host);

        m_host.Flush();
        m_host.SetProgressPos(kProgressEnd);
        m_host.Flush();
        m_packs.Clear();
        DropRebuiltFiles();
        // A cancel question still open is answered first; its answer no longer changes the end.
        WaitWhileHeld();
        g_bRunning = false;
        m_host.ShowMessage(true,
                           ClosingText(g_nUpdatedCount != 0),
                           kClosingBoxCaption, MB_OK);
        m_host.CloseDialog();
        return 1;
    }

    uint32_t StopWith(Stop stop) { return StopWithText(StopText(stop)); }

    uint32_t StopWithText(const std::string& text) {
        m_packs.CommitLast();  // entries appended before the stop still count if they can
        m_inPlace.Finish();
        // Files created before the stop are recorded too.
        WriteKeptInstallLog(m_host);
        m_packs.Clear();
        DropRebuiltFiles();
        g_bRunning = false;
        m_host.ShowMessage(true, text, kStopBoxCaption, MB_ICONWARNING);
        m_host.CloseDialog();
        return 0;
    }

    int Position(int pass, int index) const {
        return kProgressPerPass * (pass - 1) + static_cast<int>((1000.0 / m_list.Count()) * index);
    }
    void SetProgress(int pass, int index) { m_host.SetProgressPos(Position(pass, index)); }

    // The update set's files are hashed while the pass goes on: an entry's position is shown
    // once the checks it made have passed, so the bar moves as if each were hashed in turn.
    // Every source is decided and opened here, once: pass 4 reads what was checked. The walk of
    // this pass is the one that the passes after it go through.
    bool CheckSources() {
        m_sources.assign(size_t(m_list.Count()), EntrySource{});
        m_sourceSizes.assign(size_t(m_list.Count()), -1);
        std::vector<size_t> checksBefore;  // per entry done: the checks it waits for
        int shown = 0;
        int within = -1;  // the last position shown inside an entry's checks
        auto showPassed = [&] {
            double part = 0;
            size_t passed = m_setCheck.PassedSoFar(&part);
            while (shown < int(checksBefore.size()) && checksBefore[size_t(shown)] <= passed) {
                // Never back behind a position shown while the entry was hashed.
                if (Position(1, shown) > within) SetProgress(1, shown);
                ++shown;
            }
            // A large file moves the bar from its entry's position towards the next one's while
            // it is hashed.
            if (part <= 0 || shown >= int(checksBefore.size())) return;
            int from = Position(1, shown), to = shown + 1 < m_list.Count() ? Position(1, shown + 1) : kProgressPerPass;
            int at = from + int((to - from) * part);
            if (at > from && at < to && at > within) m_host.SetProgressPos(within = at);
        };
        SetSources::Outcome outcome = SetSources::Outcome::Found;
        ListWalk walk(m_list, m_folder, m_setSources);
        WalkStep step;
        while (outcome == SetSources::Outcome::Found) {
            if (!walk.Next(&step)) {
                // At a P entry whose pack was not found sound and whole: the pass stops there.
                if (walk.Stopped()) {
                    outcome = m_setSources.PackOutcome();
                    showPassed();
                }
                break;
            }
            m_steps.push_back(step);
            m_walkPacks.push_back(step.sourcePack);
            size_t i = size_t(step.index);
            char letter = step.Letter();
            if (letter == 'C' || letter == 'R' || letter == 'I' || IsDeltaLetter(letter)) {
                outcome = m_setSources.Find(step, &m_sources[i]);
                // For the sums of growth before the apply pass: a delta writes what it makes.
                const GuardLine* record = m_deltaRecords[i];
                if (outcome == SetSources::Outcome::Found)
                    m_sourceSizes[i] = record ? int64_t(record->newSize) : int64_t(m_sources[i].content.size);
            }
            if (outcome == SetSources::Outcome::Found) checksBefore.push_back(m_setCheck.Made());
            else m_failedAt = step.index;
            showPassed();
        }
        if (walk.Stopped()) m_failedAt = walk.StoppedAt();
        m_sourceOutcome = outcome;
        // A file that failed before the entry that stopped the pass is the one to name.
        bool settled = m_setCheck.Settle(showPassed);
        showPassed();
        return outcome == SetSources::Outcome::Found && settled;
    }

    // Passes 2 and 3: each starts with the check switch on; E sets it, N clears it.
    template <typename Check>
    bool CheckDestinations(int pass, Check check, const char* checkedLetters,
                           const std::function<bool(const WalkStep&)>& alsoAtEntry = nullptr) {
        // Many entries name the same pack: each path is looked at once per pass.
        std::map<std::string, bool> checked;
        for (const WalkStep& step : m_steps) {
            char letter = step.Letter();
            bool mustCheck = step.checking && letter != 0 && std::string(checkedLetters).find(letter) != std::string::npos;
            m_failedAt = step.index;
            if (mustCheck) {
                if (!step.pathFits) return false;
                const std::string& full = step.fullPath;
                auto known = checked.find(full);
                bool passed = known != checked.end() ? known->second : (checked[full] = check(full));
                if (!passed) return false;
            }
            if (alsoAtEntry && !alsoAtEntry(step)) return false;
            SetProgress(pass, step.index);
        }
        return true;
    }

    // Pass 3 for one pack: a pack that another program holds is asked about before pass 4.
    bool CheckPack(const std::string& full) {
        PackCheck check = CheckDestinationPack(m_packs, full);
        if (check == PackCheck::Held) m_heldPacks.insert(full);
        return check != PackCheck::Damaged;
    }

    enum class Step { Done, Cancelled, Redo, Damaged };

    Step Apply(int i) {
        if (!m_writes[size_t(i)]) return Skip(i);
        const EntrySource& source = m_sources[size_t(i)];
        const ListEntry& entry = m_list[i];
        // A copy that must be checked and has no digest to check against is never made.
        if (CopyUnchecked(i)) return Step::Damaged;
        Step reopened = ReopenSource(i);
        if (reopened != Step::Done) return reopened;
        LooseOutcome outcome = LooseOutcome::Done;
        switch (entry.letter) {
            case 'C':
                outcome = CopyLooseFile(m_host, m_folder, entry.name, source.content, ExpectedDigest(i), NewDigest(i),
                                        &m_inPlace);
                break;
            case 'R':
                outcome = ReplaceLooseFile(m_host, m_folder, entry.name, source.content, ExpectedDigest(i), NewDigest(i),
                                           &m_inPlace);
                break;
            case kLooseDeltaLetter:
                outcome = RebuildLooseFile(m_host, m_folder, entry.name, source.content, *m_deltaRecords[size_t(i)]);
                break;
            case 'I':
            case kPackDeltaLetter: return ApplyPackEntry(i);
            default: break;
        }
        // The file may be a pack that an entry after it puts into.
        if (outcome == LooseOutcome::Done)
            m_packs.ForgetWrittenWhole(m_steps[size_t(i)].fullPath.c_str(),
                                       entry.letter == kLooseDeltaLetter ? int64_t(m_deltaRecords[size_t(i)]->newSize)
                                                                         : int64_t{source.content.size});
        return outcome == LooseOutcome::Done ? Step::Done : outcome == LooseOutcome::Damaged ? Step::Damaged : Step::Cancelled;
    }

    // Entry i's source readable again, where its file was let go after its check: Damaged when it
    // is another file or other content now; a file that does not open is asked about.
    Step ReopenSource(int i) {
        const ContentRef& content = m_sources[size_t(i)].content;
        if (!content.file) return Step::Done;
        bool opened = RetryUntilDoneAt(m_host, m_sources[size_t(i)].setFile, ErrorCaptionFor(m_list[i].letter),
                                       [&] { return m_setCheck.Reopen(content.file) || m_setCheck.Failed(); });
        return !opened ? Step::Cancelled : m_setCheck.Failed() ? Step::Damaged : Step::Done;
    }

    // The new files of the C entries that write, as the check before the first write found them.
    std::vector<std::string> FilesToCreate() const {
        std::vector<std::string> files;
        for (const WalkStep& step : m_steps) {
            if (step.Letter() == 'C' && m_writes[size_t(step.index)] && step.pathFits && !FileExists(step.fullPath.c_str()))
                files.push_back(step.fullPath);
        }
        return files;
    }

    // The C and R entries that write in place with a marker (the set carries "UpDate.sum"), in
    // list order, for their markers to be made ahead a group at a time.
    std::vector<InPlaceWrites::Planned> WritesInPlace() const {
        std::vector<InPlaceWrites::Planned> planned;
        for (const WalkStep& step : m_steps) {
            int i = step.index;
            char letter = step.Letter();
            if ((letter != 'C' && letter != 'R') || !m_writes[size_t(i)] || !step.pathFits || !NewDigest(i)) continue;
            InPlaceWrites::Planned write{step.fullPath, {}, m_sources[size_t(i)].content.size};
            std::memcpy(write.digest, NewDigest(i), sizeof write.digest);
            planned.push_back(write);
        }
        return planned;
    }

    // An entry that the check found holding its content already: nothing is opened for writing.
    // R clears the read-only attribute all the same.
    Step Skip(int i) {
        const WalkStep& step = m_steps[size_t(i)];
        if (KindOf(step.Letter()) == 'R' && step.pathFits) ClearFileAttributes(step.fullPath.c_str());
        // A destination that an earlier run of the set wrote whole, stopped before its own files
        // beside it went: the marker of a write in place, a checked copy or rebuilt content.
        char kind = KindOf(step.Letter());
        bool ownFilesBeside = kind == 'C' || kind == 'R' || step.Letter() == kPackDeltaLetter;
        if (ownFilesBeside && step.pathFits && m_setCheck.Active()) DropRunFilesBeside(step.fullPath);
        return Step::Done;
    }

    // With "UpDate.sum", the digest of entry i's source as pass 1 checked it.
    const uint8_t* NewDigest(int i) const { return m_setCheck.ExpectedDigest(m_sources[size_t(i)].content); }

    // Where held files keep no writer out, the digest that entry i's copy must have.
    const uint8_t* ExpectedDigest(int i) const {
        return m_setCheck.CopiesNeedChecking() ? m_setCheck.ExpectedDigest(m_sources[size_t(i)].content) : nullptr;
    }

    // Whether entry i copies from the set where copies need checking, with no digest of its
    // content to check against: the set is damaged (a file whose length changed between its open
    // and its hashing has none). Deltas are checked against their own records.
    bool CopyUnchecked(int i) const {
        char letter = m_list[i].letter;
        bool copies = letter == 'C' || letter == 'R' || letter == 'I';
        return copies && m_setCheck.CopiesNeedChecking() && !ExpectedDigest(i);
    }

    // The copy just appended for entry i is what pass 1 checked, or the batch is given up.
    bool AppendedAsChecked(int i) {
        const uint8_t* expected = ExpectedDigest(i);
        ContentRef written;
        if (!expected) return !m_setCheck.CopiesNeedChecking();
        if (!m_packs.LastWritten(&written)) return true;
        uint8_t digest[32];
        return DigestOfContent(written, digest) && std::memcmp(digest, expected, sizeof digest) == 0;
    }

    // A copy that differs from what pass 1 checked: nothing of the open batch is committed.
    uint32_t StopDamaged(int i) {
        m_packs.Clear();
        return StopWithText(DamagedUpdateSetText(m_sources[size_t(i)].setFile));
    }

    // A batch of I entries ends, committed, before anything else: a hold or a stop, another
    // letter than I, E or N (a loose file's prompt, a P that changes the sources a retry of the
    // batch would read), an I into another pack, the end of the pass, and at the bounds of
    // pack/pack_batch.h. The check before the first write counts the same commits.

    bool BatchEndsBefore(int i) {
        // A hold or a stop does not end a batch: the batch stays open while the question is (the
        // pack is the run's anyway), and a stop commits it as the last one. So the commits are
        // those that the check before the first write counted, and so are their index copies.
        if (i == m_list.Count()) return true;
        const WalkStep& step = m_steps[size_t(i)];
        char letter = step.Letter();
        bool intoBatchPack = KindOf(letter) == 'I' && step.pathFits && m_packs.BatchGoesTo(step.fullPath.c_str());
        return ::BatchEndsBefore(m_packs.PendingEntries(), m_packs.PendingBytes(), intoBatchPack,
                                 letter == 'E' || letter == 'N');
    }

    // Done, or after a failed commit the user's answer: Retry goes back to the batch's first
    // entry (each entry of it is old or new, and equal ones are not written again).
    Step CommitBatch() {
        std::string path = m_packs.BatchPath();
        SetLastSystemError(0);
        if (m_packs.Commit()) {
            // The rebuilt contents of the batch are in the pack now.
            for (auto& rebuilt : m_rebuilt) rebuilt.second->SetLength(0);
            SetProgress(4, m_lastPending);
            return Step::Done;
        }
        return AskRetryAfterFileError(m_host, path.c_str(), kPackErrorCaption) ? Step::Redo : Step::Cancelled;
    }

    // An I entry joins the batch of its pack. One that fails is asked about at that entry,
    // after the entries before it are committed.
    Step ApplyPackEntry(int i) {
        // A pack rewritten before the entry's first write moves the bar towards the entry's
        // own position; the dialog's thread is free meanwhile, so its cancel question opens,
        // and is answered at the next entry head.
        int from = i > 0 ? Position(4, i - 1) : Position(4, 0), to = Position(4, i);
        m_packs.OnCompactProgress([this, from, to](uint64_t done, uint64_t total) {
            m_host.SetProgressPos(from + static_cast<int>((to - from) * (total ? double(done) / double(total) : 1.0)));
        });
        const WalkStep& step = m_steps[size_t(i)];
        for (;;) {
            std::string full;
            bool done = step.Destination(&full);
            if (done) {
                // A pack installed from read-only media keeps its attribute; R clears it too.
                if (!m_packs.BatchGoesTo(full.c_str())) ClearFileAttributes(full.c_str());
                SetLastSystemError(0);
                if (step.Letter() == kPackDeltaLetter) {
                    bool damaged = false;
                    done = AppendDelta(i, full, &damaged);
                    if (damaged) return Step::Damaged;
                    if (done) return Step::Done;
                } else {
                    done = m_packs.Append(full.c_str(), m_sources[size_t(i)].content, step.entry->entry.c_str(),
                                          m_laterIntoSamePack[size_t(i)]);
                }
            }
            if (done) return AppendedAsChecked(i) ? Step::Done : Step::Damaged;
            // The batch is given up, its entries still old: a commit of part of it could write an
            // index copy that the check did not count. Retry writes the batch again.
            bool batchOpen = m_packs.PendingEntries() > 0;
            uint32_t error = GetLastSystemError();
            m_packs.Clear();
            SetLastSystemError(error);
            if (!AskRetryAfterFileError(m_host, full.c_str(), kPackErrorCaption)) return Step::Cancelled;
            if (batchOpen) return Step::Redo;
        }
    }

    // A J entry: the pack's current entry is the base; the content it makes is rebuilt into
    // the run's own file beside the pack, checked against its record, then appended from there
    // as a whole content is (its batch committed as the others are). An entry that holds the
    // content already is left as it is. *damaged: the delta does not make the recorded content.
    bool AppendDelta(int i, const std::string& full, bool* damaged) {
        const GuardLine& record = *m_deltaRecords[size_t(i)];
        const char* entry = m_steps[size_t(i)].entry->entry.c_str();
        CFileHandle probe;
        ContentRef base;
        if (!m_packs.CurrentEntry(full.c_str(), entry, probe, &base)) return false;
        if (HoldsDeltaContent(base, record)) return true;
        CFileHandle* into = RebuiltFile(full);
        if (!into) return false;
        int64_t at = into->GetLength();
        RebuildOutcome outcome = at < 0 ? RebuildOutcome::Failed
                                        : RebuildDeltaContent(base, m_sources[size_t(i)].content, record, *into, at);
        probe.Close();  // the append below may open the pack for writing
        *damaged = outcome == RebuildOutcome::Damaged;
        return outcome == RebuildOutcome::Done &&
               m_packs.Append(full.c_str(), ContentRef{into, at, uint32_t(record.newSize)}, entry,
                              m_laterIntoSamePack[size_t(i)]);
    }

    // The run's file beside a pack ("PACK~UpDate.new") that holds the J entries' rebuilt
    // contents until their batch is committed; made new at its first use in the run (an
    // earlier run's goes first; anything else of that name stays, and is not written through)
    // and made empty after each commit. Null, with the last error, when it cannot be made.
    CFileHandle* RebuiltFile(const std::string& packPath) {
        std::unique_ptr<CFileHandle>& file = m_rebuilt[packPath];
        if (!file) {
            file.reset(new CFileHandle);
            std::string path = packPath + kCheckedCopySuffix;
            if (!RemoveOwnFile(path.c_str()) || !file->CreateNew(path.c_str())) {
                uint32_t error = GetLastSystemError();
                m_rebuilt.erase(packPath);
                SetLastSystemError(error);
                return nullptr;
            }
        }
        return file.get();
    }

    void DropRebuiltFiles() {
        for (auto& rebuilt : m_rebuilt) {
            rebuilt.second->Close();
            RemoveOwnFile((rebuilt.first + kCheckedCopySuffix).c_str());
        }
        m_rebuilt.clear();
    }

    // For each I entry, how many I entries after it go into the same pack (the same file,
    // however spelled): an add leaves room for them.
    void CountLaterPackEntries() {
        m_laterIntoSamePack.assign(size_t(m_list.Count()), 0);
        std::map<std::string, uint32_t> seen;
        PackKeys keys;
        for (auto step = m_steps.rbegin(); step != m_steps.rend(); ++step) {
            if (KindOf(step->Letter()) != 'I' || !step->pathFits) continue;
            m_laterIntoSamePack[size_t(step->index)] = seen[keys.Of(step->fullPath)]++;
        }
    }

    ProgressThrottle m_host;
    // The files of the set are held until the run ends: the sources below point into them.
    UpdateSetCheck m_setCheck;
    SetSources m_setSources{m_host, m_setCheck};
    UpdateList m_list;
    std::vector<WalkStep> m_steps;  // the walk of pass 1, one step per entry once it has passed
    std::vector<EntrySource> m_sources;  // per entry, as pass 1 decided
    std::vector<const GuardLine*> m_deltaRecords;  // per entry: a D or J entry's record, else null
    std::map<std::string, std::unique_ptr<CFileHandle>> m_rebuilt;  // by pack path: RebuiltFile
    std::vector<bool> m_writes;          // per entry, as the check before the first write decided
    InPlaceWrites m_inPlace;             // the loose files written in place, flushed in groups
    std::string m_folder;
    PackUpdates m_packs;
    std::vector<uint32_t> m_laterIntoSamePack;
    std::vector<int64_t> m_sourceSizes;
    std::set<std::string> m_heldPacks;
    SetSources::Outcome m_sourceOutcome = SetSources::Outcome::Found;
    int m_failedAt = -1;  // the entry at which the last pass of the plan stopped
    std::vector<CPackFile*> m_walkPacks;  // per step: the source pack of the walk, or null
    RunPlan m_plan;
    bool m_bPlanned = false;
    int m_lastPending = 0;  // the last entry applied into the open batch
};

bool RunPlan::WritesAnything() const {
    return std::any_of(writes.begin(), writes.end(), [](PlannedWrite write) { return Writes(write); });
}

UpdateRun::UpdateRun(RunHost& host) : m_passes(new Passes(host)) {}
UpdateRun::~UpdateRun() = default;
const RunPlan& UpdateRun::Plan(bool sourcesOnly) { return m_passes->Plan(sourcesOnly); }
uint32_t UpdateRun::Run() { return m_passes->Run(); }
const UpdateList& UpdateRun::List() const { return m_passes->List(); }
int UpdateRun::SumFormat() const { return m_passes->SumFormat(); }
const GuardLine* UpdateRun::DeltaRecord(int entry) const { return m_passes->DeltaRecord(entry); }
int64_t UpdateRun::SourceSize(int entry) const { return m_passes->SourceSize(entry); }

uint32_t UpdateWorker(void* /*param*/) {
    try {
        UpdateRun run(*g_pRunHost);
        return run.Run();
    } catch (...) {
        // Not even the stop message could be shown: the dialog's Cancel still closes it.
        g_bRunning = false;
        return 0;
    }
}
