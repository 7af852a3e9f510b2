#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CFileHandle;
struct ContentRef;

// The tool's view of the file system. Every path and name inside the tool is code page 932
// bytes, as names in lists and packs are, so that the core's file functions take them as
// Update.exe does. This layer converts at the edges: file names of the system (UTF-8 on
// Linux, UTF-16 on Windows), the command line and the console.

// The first thing the tool does. On Windows every DLL then comes from the system folder only
// (a publisher runs the tool from folders full of downloaded files); on Linux the core's file
// functions take names as code page 932 from then on.
void StartTool();

// The command line's arguments as path text (base/path_text.h): code page 932 where a
// character has an exact form there, an escape where it has none, so that the folders the tool
// is given are the system's own whatever their names (only names inside the trees, which go
// into lists and packs, need a code page 932 form). False for an argument of bytes that are no
// UTF-8 (Linux); *bad then shows it.
bool ArgumentsAsPathText(int argc, char** argv, std::vector<std::string>* args, std::string* bad);

struct TreeFile {
    std::string name;   // relative to the tree's root, folders separated by backslashes
    uint64_t size = 0;  // as the listing found it
    // Where the listing found the file, relative to the tree's real root, in the system's own
    // form: the name itself, or the target inside the tree that a link led to, resolved once.
    std::string found;
    // The file the listing found (device and inode, as CFileHandle::Identity spells it); empty
    // where the listing cannot tell.
    std::string identity;
};

// The system's side of reading a tree's files: on POSIX the root folder held open since the
// listing, and the folders below it as the reads reach them.
class TreeReader;

struct Tree {
    std::string root;                  // as the tool was given it
    std::shared_ptr<TreeReader> reader;
    std::vector<TreeFile> files;      // sorted by name bytes
    std::vector<std::string> folders;  // every folder below the root, the same way
    std::vector<std::string> refused;  // each name the tree cannot be read by, with the reason
};

// Every file and folder below root. A link (or a Windows reparse point) is read as its target
// when the target lies inside the same tree; one that leads out of it, nowhere, or back into a
// folder that holds it is refused, and so is a name without a code page 932 form that comes
// back as the same name, and anything that is neither a file nor a folder (a FIFO, a socket,
// a device), named with its kind. Refused names are all gathered in tree->refused and left out
// of the tree. False only when a folder cannot be read; *error then names it. listed, when
// given, is told the size of each file as it is listed.
bool ReadTree(const std::string& root, Tree* tree, std::string* error,
              const std::function<void(uint64_t bytes)>& listed = nullptr);

// Opens a file of a tree for reading where the listing found it, following no link on the way
// (a link that the listing followed was resolved then, once), and checks that it is the file
// the listing found, of the size it found. False with *error naming the file otherwise: a file
// that changed between the listing and the read is never read.
bool OpenTreeContent(const Tree& tree, const TreeFile& file, CFileHandle& handle, ContentRef* content,
                     std::string* error);

// What lies at relative (backslashes between folders) below an output folder, looked at
// without following a link: nothing yet, a file, a folder, or something the tool never writes
// through or over (a link or junction, a FIFO, a socket, a device, a file where a folder
// should be), which *refusal then names with the path.
enum class OutputPlace { Missing, File, Folder, Refused };
OutputPlace LookAtOutput(const std::string& folder, const std::string& relative, std::string* refusal);
// Opens relative below folder for writing, making the folders on the way; none of them, nor
// the file, is reached through a link. Without replace an existing file fails. The file is
// empty when this returns true. False with *error naming the path.
bool OpenOutputFile(const std::string& folder, const std::string& relative, bool replace, CFileHandle& out,
                    std::string* error);

// Leaves an open file to its owner alone (POSIX mode 0600): for a secret, before it is written.
// On Windows a new file takes the access of its folder, and this does nothing.
bool KeepToOwner(CFileHandle& file);

// A folder of the tool's own making beside an output file, for a writer that takes a path and
// would follow a link at it: made afresh (never one that exists, nor reached through a link) and
// held while the file is written inside it; the file is then moved out beside it, over nothing,
// and the folder goes.
class WorkFolder {
public:
    WorkFolder();
    ~WorkFolder();
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    // Makes name in folder. False with *error naming it.
    bool Make(const std::string& folder, const std::string& name, std::string* error);
    // A path of the file leaf inside the folder that leads into this very folder.
    std::string PathOf(const std::string& leaf) const;
    // Moves leaf out of the folder to to, beside the folder; false with *error when something
    // lies in to's place by now.
    bool MoveOut(const std::string& leaf, const std::string& to, std::string* error);
    // A message that names PathOf's paths, naming the folder as the tool was given it instead.
    std::string Told(const std::string& message) const;

private:
    class Held;
    std::unique_ptr<Held> m_held;
    std::string m_folder, m_name;
};

// A folder that the tool makes and then renames into place whole (make's OUT.partial): made
// where nothing lay and held from then on, so that everything written below it lands in this
// very folder, whatever its name has been made to lead to meanwhile. On POSIX the hold is a
// descriptor and Path() a path through it; on Windows a handle that shares no deletion (the
// folder can be neither renamed nor replaced while it is held) and Path() the name itself.
class OutputFolder {
  public:
    OutputFolder();
    ~OutputFolder();
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;
    // Makes the folder path, in a folder that exists, and holds it. False with *error naming it
    // when anything lies at path already, or the folder cannot be made or held as made.
    bool Make(const std::string& path, std::string* error);
    // Where files and folders below it are written: a path that leads into the held folder.
    const std::string& Path() const { return m_inside; }
    // Whether its name still leads to the held folder, not to a link or another folder.
    bool StillNamed() const;
    // Renames it to to, a name beside it where nothing lies, when its name still leads to it;
    // false with *error naming it otherwise, and the name is left as it is.
    bool RenameTo(const std::string& to, std::string* error);
    // Removes everything below it, following no link, and then its name where that still leads
    // to it; lets go of it.
    void Remove();
    // A message that names paths below Path(), naming the folder by its name instead.
    std::string Told(const std::string& message) const;

  private:
    class Held;
    std::unique_ptr<Held> m_held;
    std::string m_path, m_inside;
};

// Runs the command in the environment variable PATCHKIT_TEST_HOOK_name when it is set: tests use
// it to change a tree between two steps of a command. Only builds with the tests have it: a
// released patchkit never runs a command that its environment names.
void RunTestHook(const char* name);

bool IsFolder(const std::string& path);
bool PathExists(const std::string& path);
// The length of a file; 0 when there is none.
uint64_t FileLength(const std::string& path);
// Makes the folder and any missing parents.
bool MakeFolders(const std::string& path);
// Removes a folder that this tool made, with everything in it. A link or reparse point inside
// is removed itself, never what it leads to.
bool RemoveTree(const std::string& path);
// Renames, replacing a file of the new name.
bool RenamePath(const std::string& from, const std::string& to);
// The folder's full path, ending in a separator; false when it is no folder.
bool FullFolderPath(const std::string& path, std::string* full);
// Whether inner lies inside outer (not the same folder): both exist, or inner's parent does.
bool IsInside(const std::string& inner, const std::string& outer);
// Whether the file names of this system are Windows's (devices, case folded).
extern const bool kWindowsFileNames;
// Makes the folder the process's current one, as Update.exe's patch folder is.
bool ChangeFolder(const std::string& path);

// A name of a list or pack as the console shows it: on Linux converted to UTF-8, with bytes
// that do not convert written as \xNN; on Windows unchanged. Control characters (but the
// tab) are written as \xNN on both, so a name cannot steer the terminal.
std::string Shown(const std::string& name932);
// A name whose bytes are UTF-8 (a list saved in the wrong encoding) as the console shows it.
std::string ShownUtf8(const std::string& utf8);
// A text that mixes the program's own texts with names (a prompt from the update run): each
// line that is not already the console's text is shown as a name.
std::string ShownMixed(const std::string& text);

// The console's text (as Shown gives it) in UTF-8, for JSON.
std::string ConsoleTextAsUtf8(const std::string& text);
// Control characters but the tab written as \xNN.
std::string EscapedControls(const std::string& text);

// Writes the program's text (its own messages, and names passed through Shown) to standard
// output or standard error.
void PrintOut(const std::string& text);
void PrintErr(const std::string& text);
bool ErrIsTerminal();

// folder and name joined by a backslash (the core reads it as a separator on every system).
std::string JoinPath(const std::string& folder, const std::string& name);
// How messages name a file or folder below a folder that the tool was given: the name relative
// to it, as the set spells names (backslashes), then the folder as the system spells it, never
// the two run together: "data\a.txt (in /home/me/new)". Without a folder, the name alone.
std::string NamedIn(const std::string& folder, const std::string& relative);
