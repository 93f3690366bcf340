#pragma once

// Everything of the message-service stand-in in one include.
#include "foundation/msg_svc/eventmgr/messages.h"
#include "foundation/msg_svc/exchange/exchange_api.h"
#include "foundation/msg_svc/exchange/message.h"
#include "foundation/msg_svc/exchange/types.h"
#include "foundation/msg_svc/transport/async/transport.h"
#include "foundation/msg_svc/transport/layers/serialization.h"
#include "foundation/msg_svc/transport/layers/session.h"
#include "foundation/veltrane/carrier/frames.h"
#include "foundation/veltrane/carrier/media/endpoint.h"
#include "foundation/veltrane/threadpool/io_service_threadpool.h"
