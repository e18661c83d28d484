"""The Amazon Redshift engine: its dialect, connection and readers."""
