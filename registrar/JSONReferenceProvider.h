// JSONReferenceProvider: the app registry file, "appregistry.dat": a JSON object whose member
// "registry" is an array of {"appcode": CODE} objects, in the set's order:
//
//   {"registry":[{"appcode":"A1"},{"appcode":"B2"}]}       an empty set is written as {}
//
// Load: a file that cannot be opened for reading is an empty registry (success); otherwise it must
// parse. Read: an empty document (not an object, or no members) is an empty set; otherwise
// "registry" must have the shape above. Write: the document is rebuilt from the set and written
// atomically (FileIO::WriteAtomically); false when the folder does not exist or cannot be written.
// Construction takes the document, the file service and the path (empty: "appregistry.json" in
// the current folder). One thread; nothing throws.
#pragma once

#include <memory>
#include <string>

#include "registrar/AppCodeSet.h"
#include "registrar/FileIO.h"
#include "registrar/JSONParser.h"

namespace Zentra::Registrar {

class JSONReferenceProvider {
public:
    JSONReferenceProvider(std::shared_ptr<JSONParser> document, std::shared_ptr<FileIO> files, std::wstring path);
    virtual ~JSONReferenceProvider();

    virtual bool Load();
    virtual bool Read(AppCodeSet& codes);
    virtual bool Write(const AppCodeSet& codes);

    const std::wstring& Path() const { return path_; }

private:
    std::shared_ptr<JSONParser> document_;
    std::shared_ptr<FileIO> files_;
    std::wstring path_;
};

}  // namespace Zentra::Registrar
