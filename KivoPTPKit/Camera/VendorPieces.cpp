/*
 * Keeps a process-wide list that maps camera objects to their vendor pieces. Adding pieces returns
 * a move-only registration whose destruction removes that entry again, and look-ups compare camera
 * addresses.
 */
#include "KivoPTPKit/Camera/VendorPieces.h"

#include <algorithm>
#include <utility>

namespace KivoPTPKit {

VendorPieceProvider& VendorPieceProvider::shared()
{
    static VendorPieceProvider provider;
    return provider;
}

VendorPieceProvider::Registration::Registration(VendorPieceProvider* provider, quint64 id)
    : m_provider(provider), m_id(id)
{
}

// Emptying the source keeps its destructor from removing the entry that now belongs here.
VendorPieceProvider::Registration::Registration(Registration&& other) noexcept
    : m_provider(std::exchange(other.m_provider, nullptr)), m_id(std::exchange(other.m_id, 0))
{
}

VendorPieceProvider::Registration& VendorPieceProvider::Registration::operator=(Registration&& other) noexcept
{
    if (this != &other) {
        // The entry held so far must go first, or its id would be lost and it would stay listed.
        release();
        m_provider = std::exchange(other.m_provider, nullptr);
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

VendorPieceProvider::Registration::~Registration() { release(); }

void VendorPieceProvider::Registration::release()
{
    if (m_provider) m_provider->remove(m_id);
    m_provider = nullptr;
    m_id = 0;
}

VendorPieceProvider::Registration VendorPieceProvider::add(const PTPCameraManaging& camera, VendorPieces pieces)
{
    const quint64 id = m_nextId++;
    // Held by pointer so that the pieces keep their address when the vector grows or shifts.
    m_entries.push_back({id, &camera, std::make_unique<VendorPieces>(std::move(pieces))});
    return Registration(this, id);
}

void VendorPieceProvider::remove(quint64 id)
{
    std::erase_if(m_entries, [id](const Entry& entry) { return entry.id == id; });
}

const VendorPieces* VendorPieceProvider::pieces(const PTPCameraManaging& camera) const
{
    // Searching from the back finds the newest entry; once that is removed, the camera's earlier
    // pieces show again.
    const auto it = std::find_if(m_entries.rbegin(), m_entries.rend(),
                                 [&camera](const Entry& entry) { return entry.camera == &camera; });
    return it == m_entries.rend() ? nullptr : it->pieces.get();
}

std::optional<CameraVendor> VendorPieceProvider::vendor(const PTPCameraManaging& camera) const
{
    if (const VendorPieces* found = pieces(camera)) return found->vendor;
    return std::nullopt;
}

} // namespace KivoPTPKit
