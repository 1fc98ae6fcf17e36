// A full profile for the store's test and benchmark: 1,024 tracks with every table filled and a bank
// link on each row, added to the given snapshot.
#pragma once

#include "MappingProfileSnapshot.hpp"
#include "Uuid.hpp"

#include <cstdint>
#include <string>

// Fills rows 1 to 1,024 of its own copy of the snapshot with fixed values or values worked out
// from the row number, except the links' UUIDs, which are random, so two calls give different
// profiles.
inline MappingProfileSnapshot fullProfile(MappingProfileSnapshot snapshot) {
    // Starts an empty link table, dropping links the given snapshot had; the loop writes through
    // it.
    snapshot.oscBankOrvikMappingsByTrackIndex.emplace();
    for (int64_t row = 1; row <= 1024; ++row) {
        std::string name = "Track name number " + std::to_string(row);
        snapshot.trackIndexToPC[row] = row % 128;
        snapshot.trackIndexToName[row] = name;
        // Stays within 1 to 16: row 15 gives 16, row 16 gives 1.
        snapshot.trackIndexToChannel[row] = 1 + row % 16;
        snapshot.trackIndexToEventType.insert_or_assign(
            row, row % 2 ? MappingEventType::note : MappingEventType::programChange);
        snapshot.trackIndexToNote[row] = row % 128;
        // Unlike the link table, this one is not created here, so the given snapshot must already
        // hold it.
        snapshot.oscTrackIdentityByIndex->insert_or_assign(row, "identity-" + std::to_string(row));
        OSCBankOrvikMapping link;
        link.trackIndex = row;
        link.trackName = name;
        // Matches the identity stored for the row above, so link and row agree.
        link.trackIdentity = "identity-" + std::to_string(row);
        link.bankUUID = Uuid::random().upperText();
        link.bankName = "Bank " + std::to_string(row);
        link.groupUUID = Uuid::random().upperText();
        link.groupName = "Group";
        link.sectionName = "Section";
        link.workspaceUUID = Uuid::random().upperText();
        link.workspaceName = "Main Orchestra";
        snapshot.oscBankOrvikMappingsByTrackIndex->insert_or_assign(row, link);
    }
    return snapshot;
}
