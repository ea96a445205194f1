#include "server/CMSRQueue.h"

bool CMSRQueue::ExistsRequest(const XStringA&) { return false; }

bool CMSRQueue::AddRequest(SOCKET, const XStringA&, int, bool) { return false; }
