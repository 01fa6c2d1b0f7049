#ifndef KORA_TESTS_SPILLFORMAT_SPILLDOCUMENTS_H
#define KORA_TESTS_SPILLFORMAT_SPILLDOCUMENTS_H

// Spill documents shared by the tests of the JSON form.

/// A physics spill with two recon events: space points, a helical and a
/// straight track, seeds referring to both, a reference across events, a null
/// reference, unknown members at every level and an error record.
constexpr const char* kPhysicsSpill = R"({
  "daq_event_type": "physics_event",
  "run_number": 7469,
  "spill_number": 12,
  "detector_versions": {"tracker": "v3"},
  "errors": {"MapCppTrackerPRSeed": [
    {"message": "old failure", "type": "KORA::Exceptions::Exception", "location": "somewhere"}]},
  "recon_events": [
    {
      "part_event_number": 0,
      "trigger": {"bits": [1, 0, 1]},
      "scifi_event": {
        "quality": "good",
        "spacepoints": [
          {"tracker": 0, "station": 1, "position": {"x": 0.1, "y": -2.5, "z": 1100.0}, "npe": 11.5},
          {"tracker": 0, "station": 2, "position": {"x": 1.0, "y": 2.0, "z": 3.0}, "npe": 4.25,
           "channel": 211},
          {"tracker": 1, "station": 5, "position": {"x": -1.0, "y": 0.0, "z": -0.0}, "npe": 9.0}
        ],
        "helical_tracks": [
          {"tracker": 0, "charge": -1, "position": {"x": 1.0, "y": 2.0, "z": 3.0},
           "momentum": {"x": 4.0, "y": 5.0, "z": 10.0}, "chi2": 1.25,
           "spacepoints": [{"$ref": "#/recon_events/0/scifi_event/spacepoints/0"},
                           {"$ref": "#/recon_events/0/scifi_event/spacepoints/1"}]}
        ],
        "straight_tracks": [
          {"tracker": 1, "position": {"x": 0.5, "y": 0.25, "z": 0.125},
           "momentum": {"x": 0.1, "y": 0.2, "z": 200.0},
           "spacepoints": [{"$ref": "#/recon_events/0/scifi_event/spacepoints/2"}, null]}
        ],
        "seeds": [
          {"tracker": 0, "algorithm": 1, "state_vector": [1.0, 4.0, 2.0, 5.0, -0.1],
           "covariance": [[100.0, 0.0, 0.0, 0.0, 0.0], [0.0, 100.0, 0.0, 0.0, 0.0],
                          [0.0, 0.0, 100.0, 0.0, 0.0], [0.0, 0.0, 0.0, 100.0, 0.0],
                          [0.0, 0.0, 0.0, 0.0, 2.5e-07]],
           "pr_track": {"$ref": "#/recon_events/0/scifi_event/helical_tracks/0"}, "origin": "old"},
          {"tracker": 1, "algorithm": 0, "state_vector": [0.5, 0.0005, 0.25, 0.001],
           "covariance": [[100.0, 0.0, 0.0, 0.0], [0.0, 100.0, 0.0, 0.0],
                          [0.0, 0.0, 100.0, 0.0], [0.0, 0.0, 0.0, 1.0]],
           "pr_track": {"$ref": "#/recon_events/0/scifi_event/straight_tracks/0"}}
        ]
      }
    },
    {
      "part_event_number": 1,
      "scifi_event": {
        "straight_tracks": [
          {"tracker": 0, "position": {"x": 0.0, "y": 0.0, "z": 0.0},
           "momentum": {"x": 0.0, "y": 0.0, "z": 1.0},
           "spacepoints": [{"$ref": "#/recon_events/0/scifi_event/spacepoints/1"}]}
        ],
        "seeds": [
          {"tracker": 0, "algorithm": 1, "state_vector": [1.0],
           "covariance": [[1.0]],
           "pr_track": {"$ref": "#/recon_events/0/scifi_event/helical_tracks/0"}},
          {"tracker": 1, "algorithm": 0, "state_vector": [], "covariance": [], "pr_track": null}
        ]
      }
    },
    {"part_event_number": 2}
  ]
})";

#endif
