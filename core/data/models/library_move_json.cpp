// JSON form of the move journal and of the album state (library_move.h).
#include "core/data/models/library_move.h"
#include "core/data/models/record_json.h"

namespace hollvane::models {
namespace {

using record_json::Json;
using record_json::OrderedJson;
using record_json::Reader;

// An empty optional becomes an explicit null, so the key stays in the object. Both arms are
// wrapped in OrderedJson because the conditional operator needs one common type.
OrderedJson OptionalInt(const std::optional<int64_t>& v) { return v ? OrderedJson(*v) : OrderedJson(nullptr); }

// Calls put once per item in vector order, so the order of the list survives. Since out starts as
// an array, an empty vector is written as [] and not as null.
template <class T, class Put>
OrderedJson PutList(const std::vector<T>& items, Put put) {
  OrderedJson out = OrderedJson::array();
  for (const T& item : items) out.push_back(put(item));
  return out;
}

OrderedJson PutExclusion(const ScanExclusion& e) {
  OrderedJson out = OrderedJson::object();
  out["RelPath"] = e.RelPath.str();
  out["Subtree"] = e.Subtree;
  return out;
}

// The key style is mixed, "album_id" beside "Device" and "rel_path" beside "RelPath". ReadState
// asks for exactly these strings, so a key renamed here has to be renamed there too, and text
// already written with the old key would no longer match.
OrderedJson PutState(const LibraryMoveState& s) {
  OrderedJson out = OrderedJson::object();
  out["album_id"] = s.AlbumID;
  out["items_revision"] = s.ItemsRevision;
  out["revision"] = s.Revision;
  out["root"] = s.Root;
  out["Device"] = OptionalInt(s.Device);
  out["Inode"] = OptionalInt(s.Inode);
  out["photos"] = PutList(s.Photos, [](const LibraryMovePhoto& p) {
    OrderedJson o = OrderedJson::object();
    o["id"] = p.ID;
    o["rel_path"] = p.RelPath.str();
    o["hash"] = p.Hash;
    o["missing"] = p.Missing ? OrderedJson(*p.Missing) : OrderedJson(nullptr);
    return o;
  });
  out["folders"] = PutList(s.Folders, [](const AlbumFolderInfo& f) {
    OrderedJson o = OrderedJson::object();
    o["ID"] = f.ID;
    o["AlbumID"] = f.AlbumID;
    o["RelPath"] = f.RelPath.str();
    return o;
  });
  // PutList deduces its element type from a std::vector, hence the copy through iterators. The
  // exclusions are written in the order they are held, without sorting, so two states that differ
  // only in that order give different text.
  out["exclusions"] = PutList(std::vector<ScanExclusion>(s.Exclusions.begin(), s.Exclusions.end()), PutExclusion);
  return out;
}

// Serves the two chains and the disk entries alike; ReadIdentity is its counterpart and must keep
// the same keys.
OrderedJson PutIdentity(const MoveIdentity& id) {
  OrderedJson out = OrderedJson::object();
  out["ID"] = id.ID;
  out["Volume"] = id.Volume;
  out["Metadata"] = id.Metadata;
  out["Device"] = id.Device;
  out["Inode"] = id.Inode;
  out["Modified"] = id.Modified;
  out["Changed"] = id.Changed;
  out["Size"] = id.Size;
  out["Mode"] = id.Mode;
  return out;
}

OrderedJson PutDisk(const MoveSnapshot& d) {
  OrderedJson out = OrderedJson::object();
  out["Version"] = d.Version;
  out["Root"] = d.Root;
  out["Source"] = d.Source;
  out["Destination"] = d.Destination;
  out["Directory"] = d.Directory;
  out["CaseSensitive"] = d.CaseSensitive;
  out["SourceChain"] = PutList(d.SourceChain, PutIdentity);
  out["DestinationChain"] = PutList(d.DestinationChain, PutIdentity);
  out["Entries"] = PutList(d.Entries, [](const MoveEntry& e) {
    OrderedJson o = OrderedJson::object();
    o["Name"] = e.Name;
    o["Identity"] = PutIdentity(e.Identity);
    o["Hash"] = e.Hash;
    return o;
  });
  return out;
}

// Reader fills a plain string, so the path passes through a local. The form of the path is not
// examined here: text such as "b//p.jpg" is turned into a RelPath like any other.
void ReadRelPath(Reader& r, std::string_view name, RelPath& out) {
  std::string text;
  r.String(name, text);
  out = RelPath(std::move(text));
}

// No call here hands back a status that is looked at; a failed read can surface only through the
// result of ReadObject in the Decode functions. List elements are appended, so s must come in with
// empty lists.
void ReadState(Reader& r, LibraryMoveState& s) {
  r.Int64("album_id", s.AlbumID);
  r.Int64("items_revision", s.ItemsRevision);
  r.Int64("revision", s.Revision);
  r.String("root", s.Root);
  r.OptionalInt64("Device", s.Device);
  r.OptionalInt64("Inode", s.Inode);
  r.Array("photos", [&s](const Json& element, Reader& parent) {
    parent.ElementObject(element, [&s](Reader& o) {
      // A fresh record for each element, so that a field left unset cannot carry over the value of
      // the element before it.
      LibraryMovePhoto p;
      o.Int64("id", p.ID);
      ReadRelPath(o, "rel_path", p.RelPath);
      o.String("hash", p.Hash);
      o.OptionalString("missing", p.Missing);
      s.Photos.push_back(std::move(p));
    });
  });
  r.Array("folders", [&s](const Json& element, Reader& parent) {
    parent.ElementObject(element, [&s](Reader& o) {
      AlbumFolderInfo f;
      o.Int64("ID", f.ID);
      o.Int64("AlbumID", f.AlbumID);
      ReadRelPath(o, "RelPath", f.RelPath);
      s.Folders.push_back(std::move(f));
    });
  });
  r.Array("exclusions", [&s](const Json& element, Reader& parent) {
    parent.ElementObject(element, [&s](Reader& o) {
      ScanExclusion e;
      ReadRelPath(o, "RelPath", e.RelPath);
      o.Bool("Subtree", e.Subtree);
      s.Exclusions.push_back(std::move(e));
    });
  });
}

void ReadIdentity(Reader& r, MoveIdentity& id) {
  r.String("ID", id.ID);
  r.String("Volume", id.Volume);
  r.String("Metadata", id.Metadata);
  r.Int64("Device", id.Device);
  r.Int64("Inode", id.Inode);
  r.Int64("Modified", id.Modified);
  r.Int64("Changed", id.Changed);
  r.Int64("Size", id.Size);
  // Mode needs an unsigned 32-bit read: a directory mode uses the top bit, which a signed 32-bit
  // value could not hold as a positive number.
  r.Uint32("Mode", id.Mode);
}

// Appends to chain in array order, so the caller passes an empty vector.
void ReadChain(Reader& r, std::string_view name, std::vector<MoveIdentity>& chain) {
  r.Array(name, [&chain](const Json& element, Reader& parent) {
    parent.ElementObject(element, [&chain](Reader& o) {
      MoveIdentity id;
      ReadIdentity(o, id);
      chain.push_back(std::move(id));
    });
  });
}

void ReadDisk(Reader& r, MoveSnapshot& d) {
  r.Int("Version", d.Version);
  r.String("Root", d.Root);
  r.String("Source", d.Source);
  r.String("Destination", d.Destination);
  r.Bool("Directory", d.Directory);
  r.Bool("CaseSensitive", d.CaseSensitive);
  ReadChain(r, "SourceChain", d.SourceChain);
  ReadChain(r, "DestinationChain", d.DestinationChain);
  r.Array("Entries", [&d](const Json& element, Reader& parent) {
    parent.ElementObject(element, [&d](Reader& o) {
      MoveEntry e;
      o.String("Name", e.Name);
      // The identity is an object of its own and gets its own Reader. It has to be filled before e
      // is moved into the list below.
      o.Object("Identity", [&e](Reader& id) { ReadIdentity(id, e.Identity); });
      o.String("Hash", e.Hash);
      d.Entries.push_back(std::move(e));
    });
  });
}

}  // namespace

Result<std::string> EncodeLibraryMoveState(const LibraryMoveState& state) {
  return record_json::Encode(PutState(state));
}

Result<LibraryMoveState> DecodeLibraryMoveState(std::string_view json) {
  LibraryMoveState state;
  // On failure the macro returns at once, so a partly filled state never reaches the caller. The
  // size limit is the one the journal decoder uses as well.
  HV_RETURN_IF_ERROR(record_json::ReadObject(json, kMaxLibraryMoveJson, "library move state", true,
                                             [&state](Reader& r) { ReadState(r, state); }));
  return state;
}

// Both states go through PutState, so Before and After share one layout with the stand-alone album
// state. Valid() is not called; the operation is written as it stands.
Result<std::string> EncodeLibraryMoveOperation(const LibraryMoveOperation& operation) {
  OrderedJson out = OrderedJson::object();
  out["ID"] = operation.ID;
  out["AlbumID"] = operation.AlbumID;
  out["Version"] = operation.Version;
  out["Phase"] = operation.Phase;
  out["Before"] = PutState(operation.Before);
  out["After"] = PutState(operation.After);
  out["Disk"] = PutDisk(operation.Disk);
  return record_json::Encode(out);
}

Result<LibraryMoveOperation> DecodeLibraryMoveOperation(std::string_view json) {
  LibraryMoveOperation op;
  // The nested lambdas fill op in place by reference, one Reader per nested object. As with
  // encoding, Valid() is not consulted, so a successful decode speaks for the form of the text and
  // not for the move it describes.
  HV_RETURN_IF_ERROR(record_json::ReadObject(json, kMaxLibraryMoveJson, "library move", true, [&op](Reader& r) {
    r.String("ID", op.ID);
    r.Int64("AlbumID", op.AlbumID);
    r.Int("Version", op.Version);
    r.String("Phase", op.Phase);
    r.Object("Before", [&op](Reader& s) { ReadState(s, op.Before); });
    r.Object("After", [&op](Reader& s) { ReadState(s, op.After); });
    r.Object("Disk", [&op](Reader& d) { ReadDisk(d, op.Disk); });
  }));
  return op;
}

}  // namespace hollvane::models
