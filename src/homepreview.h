// Home layout preview: the grabbed Home picture with tappable regions.
#pragma once
