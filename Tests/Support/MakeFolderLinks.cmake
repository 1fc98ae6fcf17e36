# Makes FOLDER/Maps with one map, a link back up to Maps and a link to a folder outside it, as the host's
# own file system makes links: Wine's CreateSymbolicLinkW makes none, and Wine shows these Unix links to
# the Windows build as reparse points. Run with cmake -D FOLDER=... -P MakeFolderLinks.cmake.
file(REMOVE_RECURSE "${FOLDER}")
file(WRITE "${FOLDER}/Maps/Strings/Violins.plist" "<plist><array/></plist>")
file(WRITE "${FOLDER}/Elsewhere/Brass/Horns.plist" "<plist><array/></plist>")
file(CREATE_LINK "${FOLDER}/Maps" "${FOLDER}/Maps/Strings/Back up" SYMBOLIC)
file(CREATE_LINK "${FOLDER}/Elsewhere/Brass" "${FOLDER}/Maps/Brass" SYMBOLIC)
