"""The Google BigQuery engine."""
