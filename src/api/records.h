// Every record of the service's replies, the saved sign-ins and the image attachments.
#pragma once

#include "api/read.h"
#include "api/records_feed.h"
#include "api/records_images.h"
#include "api/records_login.h"
#include "api/records_pages.h"
#include "api/records_run.h"
#include "api/records_session.h"
#include "api/records_thread.h"
#include "api/records_words.h"
